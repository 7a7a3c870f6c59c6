// The orx command line.
#include <cstdio>

int main() {
    std::puts("usage: orx build SCRIPT.SCR");
    return 64;
}
