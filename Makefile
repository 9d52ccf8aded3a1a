# Zarkel: `make run` starts the application, `make test` runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
PKG_BUILD  ?= build-package
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test soak bench package format clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: deps
	@bash scripts/test.sh

# The senders' fault suite at length: 200 killed senders on each backend
# (make test runs it with 20).
soak: build
	@bash scripts/soak.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# The Debian package (zarkel_VERSION_ARCH.deb in $(PKG_BUILD)): a release build
# without the tests, then CPack.
package: deps
	@cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(PKG_BUILD) -j $(JOBS)
	@cd $(PKG_BUILD) && cpack -G DEB
	@ls $(PKG_BUILD)/zarkel_*.deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PKG_BUILD)
