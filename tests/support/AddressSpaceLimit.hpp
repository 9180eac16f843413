#pragma once
// Programs run with a limit on their address space (RLIMIT_AS), for what readers do when memory runs
// out: a failed allocation must end in a message and an exit status of the program's own, never in
// std::terminate (SIGABRT). AddressSanitizer reserves terabytes of shadow address space at start, so
// under it no such limit can be set: the tests skip there (addressLimitsUnavailable).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumisk::test {

// Why address-space limits can't be tested in this build, or nothing when they can.
inline std::optional<std::string> addressLimitsUnavailable()
{
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer reserves more address space than any limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer reserves more address space than any limit leaves";
#else
    return std::nullopt;
#endif
#else
    return std::nullopt;
#endif
}

struct LimitedRun {
    bool exited = false;  // ended by exit(), not by a signal
    int status = -1;      // the exit status, or the signal's number when one ended it
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` and `addressLimit` bytes of address space (none when 0; the current
// environment plus `environment`, "NAME=value" each), its standard output and error read back once
// it has ended. Only system calls run between fork and exec.
inline LimitedRun runWithAddressLimit(const std::string& program, const std::vector<std::string>& arguments,
                                      std::uint64_t addressLimit,
                                      const std::vector<std::string>& environment = {})
{
    char outName[] = "/tmp/lumisk-limited-out-XXXXXX";
    char errName[] = "/tmp/lumisk-limited-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const rlimit limit{addressLimit, addressLimit};

    LimitedRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        if (addressLimit != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        run.exited = WIFEXITED(status);
        run.status = run.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    const auto slurp = [](const char* name) {
        std::ifstream file(name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    run.out = slurp(outName);
    run.err = slurp(errName);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return run;
}

}  // namespace lumisk::test
