// Writes its arguments to the file named by RECORD_ARGS_FILE, each followed by a NUL byte, and
// exits with the code in RECORD_ARGS_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* file = std::getenv("RECORD_ARGS_FILE");
  if (file == nullptr) return 2;
  FILE* out = std::fopen(file, "wb");
  if (out == nullptr) return 2;
  for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  std::fclose(out);
  const char* code = std::getenv("RECORD_ARGS_EXIT");
  return code == nullptr ? 0 : std::atoi(code);
}
