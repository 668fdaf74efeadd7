// Steps that run while the code under test is blocked in a call that lets events through: a
// modal dialog, or a watch that runs nested inside a button's click. Each step waits for its
// condition and then acts; steps run in order, each at most once.
#pragma once

#include <QTimer>

class QWidget;

#include <functional>
#include <vector>

namespace client_test {

class Scenario {
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    Scenario& When(Condition condition, Action action);
    // Polling starts here and stops after the last step.
    void Start();
    // Runs `rescue` if the steps have not all acted `ms` after Start: a test that goes wrong
    // then fails instead of blocking forever inside the code under test.
    void RescueAfter(int ms, Action rescue);

    bool Finished() const { return next_ == steps_.size(); }
    // How many steps have acted so far.
    size_t Done() const { return next_; }

private:
    void Poll();

    struct Step {
        Condition condition;
        Action action;
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
    QTimer timer_;
    QTimer rescueTimer_;
    Action rescue_;
};

// Closes every modal window, then `window`: the way out of a watch that a test left running.
void CloseEverything(QWidget& window);

// True once `condition` holds, polling events until the deadline; the QTRY idea for GoogleTest.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

} // namespace client_test
