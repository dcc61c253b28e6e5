#include "app/lib.h"

int main(int argc, char** argv) {
  return tivro::lib::program_main(argc, argv);
}
