#include <cstdio>

int main() {
  std::printf("Lumarion Bible App %s\n", LUMARION_VERSION);
  return 0;
}
