/*
 * Records the stages and options of each command call and answers from prepared results instead of
 * starting a process. A single command is wrapped as a one-stage pipeline, so both entry points
 * meet in answer, which takes the oldest queued result, else asks the responder, else returns a
 * zero result. One mutex guards both records, the queue and the responder, so index i in either
 * record belongs to the same call.
 */
#include "tvSwitch/fakes/RecordingCommandRunner.h"

namespace tvswitch::fakes {

RecordingCommandRunner::RecordingCommandRunner(bool install) : installed_(install)
{
    if (installed_)
        setCommandRunner(this);
}

RecordingCommandRunner::~RecordingCommandRunner()
{
    // An instance built with install false must not clear a runner that something else set.
    if (installed_)
        setCommandRunner(nullptr);
}

CommandResult RecordingCommandRunner::run(const std::vector<std::string>& argv, const CommandOptions& options)
{
    return answer({argv}, options);
}

CommandResult RecordingCommandRunner::runPipeline(const std::vector<std::vector<std::string>>& stages)
{
    return answer(stages, CommandOptions{});
}

CommandResult RecordingCommandRunner::answer(const std::vector<std::vector<std::string>>& stages,
                                             const CommandOptions& options)
{
    std::function<CommandResult(const std::vector<std::vector<std::string>>&)> responder;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(stages);
        options_.push_back(options);
        if (!queued_.empty()) {
            CommandResult r = queued_.front();
            queued_.pop_front();
            return r;
        }
        // Copied so it runs after the mutex is released; a responder may then call back into this
        // object without deadlocking.
        responder = responder_;
    }
    if (responder)
        return responder(stages);
    return CommandResult{0, {}};
}

void RecordingCommandRunner::queueResult(CommandResult result)
{
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(result));
}

void RecordingCommandRunner::setResponder(std::function<CommandResult(const std::vector<std::vector<std::string>>&)> responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<std::vector<std::vector<std::string>>> RecordingCommandRunner::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<CommandOptions> RecordingCommandRunner::options() const
{
    std::lock_guard lock(mutex_);
    return options_;
}

} // namespace tvswitch::fakes
