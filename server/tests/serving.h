// cumulo-server run as a process by a test, until the test stops it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the server with XDG_DATA_HOME set to `data_home` and leaves it running; `launcher`,
// when given, is the command line that starts the server in its stead (it ends by executing
// the server in the same process).
class Serving {
public:
    // `in_child` runs in the child just before exec.
    // `log_file`, when given, receives its standard error.
    Serving(const std::vector<std::string>& arguments, const std::string& data_home, void (*in_child)() = nullptr,
            const std::vector<std::string>& launcher = {}, const std::string& log_file = {})
    {
        // Everything the child needs is made before fork(): after it only exec and I/O calls.
        std::vector<std::string> environment = {"XDG_DATA_HOME=" + data_home};
        for (char** variable = environ; *variable; ++variable)
            if (std::string_view(*variable).substr(0, 14) != "XDG_DATA_HOME=")
                environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const auto& argument : launcher)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(const_cast<char*>(CUMULO_SERVER_PATH));
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0)
            return;
        int log = log_file.empty() ? -1 : open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            if (log >= 0)
                dup2(log, STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (in_child)
                in_child();
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        if (log >= 0)
            close(log);
        output_ = fds[0];
    }
    ~Serving()
    {
        if (pid_ > 0 && !stopped_)
            stop();
        if (output_ >= 0)
            close(output_);
    }
    pid_t pid() const { return pid_; }
    // Sends SIGTERM and returns the exit status.
    int stop()
    {
        stopped_ = true;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Kills it the way a power cut would end it: no chance to finish anything.
    void kill_now()
    {
        stopped_ = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The port of its "listening on" line, or -1.
    int port()
    {
        std::size_t colon = first_line().rfind(':');
        return first_line_.starts_with("listening on ") && colon != std::string::npos
                   ? std::stoi(first_line_.substr(colon + 1))
                   : -1;
    }
    // Waits for the first line of standard output.
    const std::string& first_line()
    {
        char c = 0;
        while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n')
            first_line_ += c;
        if (output_ >= 0)
            close(output_);
        output_ = -1;
        return first_line_;
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    int output_ = -1;
    std::string first_line_;
};

