#!/usr/bin/env python3
"""A TCP proxy in front of a PostgreSQL server's Unix socket, for the
benchmarks: every chunk is held DELAY_MS milliseconds in each direction (a
database at another site), and the chunks the clients send are counted
(about one per statement: the round trips). On SIGTERM the count is written
to COUNT_FILE.

    delayproxy.py LISTEN_PORT SOCKET_PATH DELAY_MS COUNT_FILE
"""
import asyncio
import signal
import sys

requests = 0


async def pipe(reader, writer, delay, counted):
    global requests
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if counted:
                requests += 1
            if delay:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def main():
    port, socket_path, delay_ms, count_file = sys.argv[1:5]
    delay = float(delay_ms) / 1000.0

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_unix_connection(socket_path)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay, True),
                             pipe(server_reader, client_writer, delay, False))

    server = await asyncio.start_server(serve, "127.0.0.1", int(port))
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    print("ready", flush=True)
    async with server:
        await stop.wait()
    with open(count_file, "w") as f:
        f.write(str(requests))


asyncio.run(main())
