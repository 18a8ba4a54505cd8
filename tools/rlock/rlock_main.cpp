/*
 * Hands the command line, without the program name, to rlock::run.
 */
#include <iostream>

#include "tools/rlock/rlock.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rlock::run(args, std::cout, std::cerr);
}
