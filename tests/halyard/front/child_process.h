// A program run as a child process with exactly the environment given, a text on its standard
// input, and what it wrote to its standard output and error.
#ifndef WZN_TESTS_FRONT_CHILD_PROCESS_H
#define WZN_TESTS_FRONT_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace wzntest {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit
  std::string out;
  std::string err;
};

ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input = "");

// A program that stays running (a server); its first output line is read by readLine.
class RunningChild {
 public:
  RunningChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& outputFile);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // The first line the child wrote to outputFile, waiting up to 10 seconds for it.
  std::string firstLine() const;
  void signal(int number) const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::string outputFile_;
};

}  // namespace wzntest

#endif
