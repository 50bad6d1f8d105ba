#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testlab {

// A program the test talks to in lines: the test writes its standard input
// and reads its standard output line by line; standard error goes to a file.
// The program is killed when the object goes, unless it has ended.
class LineProgram {
 public:
  // `environment` is the whole environment of the program.
  LineProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
              const std::string& errorFile);
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  // Writes the text and a line feed; false when the program no longer reads.
  bool send(const std::string& line);
  // The next whole line of the output, without its line feed; none when no
  // line came within `limit` or the output ended.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit);
  void closeInput();
  // The exit status once the program ended within `limit`; none otherwise.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace pelorin::testlab
