#include <cstdio>

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: tsl [PATH...] | tsl LISTFILE | tsl -droplet PATH -file LISTFILE\n");
        return 2;
    }
    return 0;
}
