// vdxsdlq [queue name [queue-manager name]] < rules table
#include <cstdio>
#include <string>
#include <vector>

#include "handler.h"

int main(int argc, char** argv) {
  return xk::dlq::runHandler(std::vector<std::string>(argv + 1, argv + argc), stdin, stderr);
}
