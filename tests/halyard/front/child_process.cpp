/*
 * Runs programs as child processes through fork and execve, with their standard streams on files.
 * runChild feeds a text, waits for the end and collects both outputs, while RunningChild leaves a
 * server running, polls its output file for the first line and kills it on destruction. Both start
 * the program through startChild, which hands over exactly the environment given.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace wzntest {
namespace {

// The pointers borrow from texts, which must outlive them. The closing null marks the end of the
// list for execve.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const std::string& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// A child that runs the program with its standard input, output and error on the descriptors.
pid_t startChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
                 int out, int err) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args = pointers(argv), vars = pointers(env);
    execve(args[0], args.data(), vars.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  return pid;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input) {
  // Files instead of pipes let the child write any amount while the parent is blocked in waitpid.
  char inName[] = "/tmp/wzn-child-in-XXXXXX", outName[] = "/tmp/wzn-child-out-XXXXXX",
       errName[] = "/tmp/wzn-child-err-XXXXXX";
  int in = mkstemp(inName), out = mkstemp(outName), err = mkstemp(errName);
  if (write(in, input.data(), input.size()) != ssize_t(input.size())) return {};
  // The child shares this file offset; without the rewind it would start reading at the end and
  // see no input.
  lseek(in, 0, SEEK_SET);
  pid_t pid = startChild(argv, env, in, out, err);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(outName);
  result.err = slurp(errName);
  for (int fd : {in, out, err}) close(fd);
  for (const char* name : {inName, outName, errName}) unlink(name);
  return result;
}

RunningChild::RunningChild(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& outputFile)
    : outputFile_(outputFile) {
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int null = open("/dev/null", O_RDONLY);
  pid_ = startChild(argv, env, null, out, out);
  close(null);
  close(out);
}

RunningChild::~RunningChild() {
  // A failed fork leaves -1, and kill with -1 would signal every process this user may signal.
  if (pid_ <= 1) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string RunningChild::firstLine() const {
  for (int i = 0; i < 1000; ++i) {
    std::string text = slurp(outputFile_);
    size_t end = text.find('\n');
    // Waits for the newline, so a line only partly written is not returned.
    if (end != std::string::npos) return text.substr(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

void RunningChild::signal(int number) const {
  if (pid_ > 1) kill(pid_, number);
}

}  // namespace wzntest
