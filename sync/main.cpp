// The program behind "kartolin sync": keeps an address file in step with
// an address book on a CardDAV server.
#include <cstdio>

int main() {
    std::fputs("kartolin sync: der Abgleich ist in diesem Stand noch nicht verfügbar.\n", stderr);
    return 2;
}
