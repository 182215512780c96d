// A command runner that records every argument vector and answers from a script.
#pragma once

#include "tvSwitch/seams/CommandRunner.h"

#include <deque>
#include <functional>
#include <mutex>

namespace tvswitch::fakes {

class RecordingCommandRunner final : public CommandRunner {
public:
    explicit RecordingCommandRunner(bool install = true);
    ~RecordingCommandRunner() override;

    using CommandRunner::run;
    CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options) override;
    CommandResult runPipeline(const std::vector<std::vector<std::string>>& stages) override;

    // Results handed out in order; when empty, the responder decides (default: status 0, no output).
    void queueResult(CommandResult result);
    void setResponder(std::function<CommandResult(const std::vector<std::vector<std::string>>&)> responder);

    // Every call so far; a plain run is a pipeline of one stage.
    std::vector<std::vector<std::vector<std::string>>> calls() const;
    // The options of every call, in the same order (pipelines: the defaults).
    std::vector<CommandOptions> options() const;

private:
    CommandResult answer(const std::vector<std::vector<std::string>>& stages, const CommandOptions& options);

    mutable std::mutex mutex_;
    std::vector<std::vector<std::vector<std::string>>> calls_;
    std::vector<CommandOptions> options_;
    std::deque<CommandResult> queued_;
    std::function<CommandResult(const std::vector<std::vector<std::string>>&)> responder_;
    bool installed_;
};

} // namespace tvswitch::fakes
