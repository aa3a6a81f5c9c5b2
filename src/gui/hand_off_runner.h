#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::gui {

/// Runs hand-offs of stacks to other programs away from the GUI thread (a started program
/// is watched for a moment, a file manager may take seconds to answer) and reports their
/// failures back on it. Going away waits for the hand-offs under way; each ends within its
/// own time limits.
class HandOffRunner : public QObject {
    Q_OBJECT

public:
    /// `failed` gets the message of every hand-off that failed, on the GUI thread.
    explicit HandOffRunner(std::function<void(const std::string&)> failed,
                           QObject* parent = nullptr);
    ~HandOffRunner() override;
    HandOffRunner(const HandOffRunner&) = delete;
    HandOffRunner& operator=(const HandOffRunner&) = delete;

    /// Runs `work`, which returns the messages of what failed, on a thread of its own.
    void run(std::function<std::vector<std::string>()> work);
    /// Hand-offs still under way.
    [[nodiscard]] std::size_t running() const noexcept { return threads_.size(); }

signals:
    /// One hand-off ended (after its failures were reported).
    void finished();

private:
    void ended(int id, const std::vector<std::string>& failures);

    std::function<void(const std::string&)> failed_;
    std::map<int, std::thread> threads_;
    int nextId_ = 0;
};

}  // namespace orvanta::gui
