#include "app/program/lib.h"

int main(int argc, char** argv) {
  return tivro::program::program_main(argc, argv);
}
