#include "scenario.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>

namespace client_test {

Scenario::Scenario() {
    // Every event-loop pass: the watcher lets events through in short steps.
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
}

Scenario::~Scenario() = default;

void Scenario::RescueAfter(int ms, Action rescue) {
    rescue_ = std::move(rescue);
    rescueTimer_.setSingleShot(true);
    rescueTimer_.setInterval(ms);
    QObject::connect(&rescueTimer_, &QTimer::timeout, [this] {
        if (!Finished() && rescue_) {
            ADD_FAILURE() << "scenario stuck before step " << next_ + 1 << " of " << steps_.size();
            timer_.stop();
            rescue_();
        }
    });
}

Scenario& Scenario::When(Condition condition, Action action) {
    steps_.push_back({std::move(condition), std::move(action)});
    return *this;
}

void Scenario::Start() {
    if (!Finished()) {
        timer_.start();
        if (rescue_) {
            rescueTimer_.start();
        }
    }
}

void Scenario::Poll() {
    if (Finished()) {
        timer_.stop();
        return;
    }
    Step& step = steps_[next_];
    if (!step.condition()) {
        return;
    }
    ++next_;
    if (Finished()) {
        timer_.stop();
    }
    // Run from its own timer: an action that opens a modal loop or blocks in a watch must not
    // hold up the polling of the steps after it.
    QTimer::singleShot(0, &timer_, step.action);
}

void CloseEverything(QWidget& window) {
    for (int guard = 0; guard < 10 && QApplication::activeModalWidget() != nullptr; ++guard) {
        QApplication::activeModalWidget()->close();
    }
    window.close();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace client_test
