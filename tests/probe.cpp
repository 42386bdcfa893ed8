// Built for the target and started under its emulator when a cross build is
// configured: if this cannot run, no test can.
#include <cstdio>

int main()
{
    std::puts("probe ran");
    return 0;
}
