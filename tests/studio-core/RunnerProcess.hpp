#pragma once
// The built StudioCLI started as the studio starts it: the request file as its one argument, standard
// input from /dev/null, standard output and standard error on pipes of their own, read line by line
// while it runs.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumisk::test {

class RunnerProcess {
public:
    // Starts `program` with `arguments`; the environment is this process's without its LUMISK_ and
    // XDG_CONFIG_HOME variables, plus `environment`. REQUIRES: started() before the other calls.
    RunnerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment);
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The next standard-output line, waiting for it; nothing when the pipe ended or `limit` passed
    // (a guard against a hang, not a measure of speed).
    std::optional<std::string> nextOutputLine(std::chrono::seconds limit = std::chrono::seconds(60));
    // The same for standard error.
    std::optional<std::string> nextConsoleLine(std::chrono::seconds limit = std::chrono::seconds(60));

    // True while the program runs.
    bool running();

    // Reads the pipes while the program works until it has used `work` more processor time (user and
    // system, as /proc counts it) than now; false when it exited first.
    bool awaitWork(std::chrono::milliseconds work);

    void signal(int number);

    // Reads both pipes to their end, waits for the exit and returns the exit status (-1 when it
    // didn't exit normally; a runner still running after minutes is killed). The lines read so far stay in
    // outputLines and consoleLines.
    int finish();

    std::vector<std::string> outputLines;   // every standard-output line read, in order
    std::vector<std::string> consoleLines;  // every standard-error line read, in order

private:
    // Reads what is ready on the pipes, waiting at most `wait`; false when both pipes ended.
    bool pump(std::chrono::milliseconds wait);
    std::chrono::milliseconds processorTime() const;
    static void takeLines(std::string& buffer, std::vector<std::string>& lines, bool atEnd);
    std::optional<std::string> nextLine(const std::vector<std::string>& lines, std::size_t& delivered,
                                        const int& fd, std::chrono::seconds limit);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    int consoleFd_ = -1;
    std::string outputBuffer_;
    std::string consoleBuffer_;
    std::size_t delivered_ = 0;         // output lines handed out by nextOutputLine
    std::size_t consoleDelivered_ = 0;  // console lines handed out by nextConsoleLine
    std::optional<int> exitStatus_;
};

}  // namespace lumisk::test
