#include <cstdio>

int main()
{
    std::fprintf(stderr, "zarkel-modemsim: not built yet\n");
    return 1;
}
