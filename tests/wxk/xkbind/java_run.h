// The Java driver as a child process: java -Xcheck:jni on the compiled classes, with the
// binding from the installation root, its output (stdout and stderr together) collected.
#ifndef XK_TESTS_XKBIND_JAVA_RUN_H
#define XK_TESTS_XKBIND_JAVA_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace jvmtest {

// Which class folders make up the class path.
enum class ClassPath { normal, withoutTrace };

class JavaDriver {
 public:
  // Starts the driver with the scenario arguments; a broken variant's folder goes first.
  JavaDriver(const std::vector<std::string>& args, ClassPath path = ClassPath::normal,
             const std::string& brokenVariant = "");
  ~JavaDriver();
  // Reads output until a line equal to `line` (true) or the end (false).
  bool readUntil(const std::string& line);
  // Reads to the end and waits: the exit status (or 128 + signal).
  int finish();
  void kill9();
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  size_t scanned_ = 0;
};

// True when the output holds a JNI check warning or a signal-handler complaint of the JVM.
bool jvmComplained(const std::string& output);

}  // namespace jvmtest

#endif
