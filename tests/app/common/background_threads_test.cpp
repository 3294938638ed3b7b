// The application's background threads when the system refuses threads (a
// limit on the user's processes): every task still runs, on the threads that
// did start or on the caller, and waiting for them ends.
#include "app/common/BackgroundThreads.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Grants the first `granted` threads, then refuses as std::thread does.
talvoro::ThreadStarter grantingOnly(int granted)
{
    // The counter is shared, so every copy of the returned starter counts against the same grant.
    auto count = std::make_shared<int>(0);
    return [granted, count](std::function<void()> body) {
        // Post-increment: with `granted` = 1, the first call sees 0 and starts a thread, and the
        // second sees 1 and throws the same error a refused `std::thread` raises.
        if ((*count)++ >= granted) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
}

// A one-shot latch. `pass` blocks until `open` has been called, whether `open` came before or
// after.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        // The predicate wait copes both with spurious wakeups and with `open` having run before
        // `pass`.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// What ran, where, in which order.
struct Log {
    // Guarded by a mutex because tasks record from worker threads while the test thread reads
    // after waiting.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void add(int task)
    {
        std::lock_guard lock(mutex);
        order.push_back(task);
        threads.push_back(std::this_thread::get_id());
    }
};

std::vector<int> upTo(int count)
{
    std::vector<int> all;
    for (int i = 0; i < count; ++i) all.push_back(i);
    return all;
}

} // namespace

class BackgroundThreadsTest : public QObject {
    Q_OBJECT
private slots:
    void everyThreadRefused_runsOnTheCallerBeforeStartReturns()
    {
        // With every thread refused, each task must run on the caller inside `start`, so the log
        // grows by one before each `start` returns.
        talvoro::BackgroundThreads threads(4, grantingOnly(0));
        Log log;
        for (int i = 0; i < 3; ++i) {
            threads.start([&log, i] { log.add(i); });
            QCOMPARE(log.order.size(), std::size_t(i + 1));
        }
        threads.waitForDone();
        QCOMPARE(log.order, upTo(3));
        for (const auto id : log.threads) QCOMPARE(id, std::this_thread::get_id());
    }

    void threadsRefusedAfterOne_tasksWaitForItInOrder_data()
    {
        QTest::addColumn<int>("maxThreads");
        QTest::newRow("one thread at most") << 1;
        QTest::newRow("more allowed than granted") << 8;
    }
    void threadsRefusedAfterOne_tasksWaitForItInOrder()
    {
        QFETCH(int, maxThreads);
        // Only one thread is ever granted. Both rows check that, even when more threads are
        // allowed, refused tasks queue for that thread and do not fall back to the caller.
        talvoro::BackgroundThreads threads(maxThreads, grantingOnly(1));
        Log log;
        Gate gate;
        // The first task blocks on the gate and holds the only thread, so the five tasks after it
        // can only be queued.
        threads.start([&] {
            gate.pass();
            log.add(0);
        });
        for (int i = 1; i < 6; ++i) threads.start([&log, i] { log.add(i); });
        // None ran on the caller: they wait for the one thread.
        QVERIFY(log.order.empty());
        gate.open();
        threads.waitForDone();
        QCOMPARE(log.order, upTo(6));
        for (const auto id : log.threads) {
            QVERIFY(id != std::this_thread::get_id());
            // Every task ran on the single granted thread, in the order given.
            QCOMPARE(id, log.threads.front());
        }
    }

    void oneThread_runsTasksInTheOrderGiven()
    {
        // Uses the default starter, checking that a single worker keeps the queue's order over 50
        // tasks.
        talvoro::BackgroundThreads threads(1);
        Log log;
        for (int i = 0; i < 50; ++i) threads.start([&log, i] { log.add(i); });
        threads.waitForDone();
        QCOMPARE(log.order, upTo(50));
    }

    void goingAway_runsWhatIsQueuedFirst()
    {
        Log log;
        Gate gate;
        {
            // The gate is opened before the pool is destroyed at the end of this scope. Otherwise
            // the first task would wait forever and the destructor would never return.
            talvoro::BackgroundThreads threads(2, grantingOnly(1));
            threads.start([&] {
                gate.pass();
                log.add(0);
            });
            for (int i = 1; i < 4; ++i) threads.start([&log, i] { log.add(i); });
            gate.open();
        }
        // Checked after the scope ends, so it tests that destruction ran every queued task in
        // order.
        QCOMPARE(log.order, upTo(4));
    }
};

QTEST_GUILESS_MAIN(BackgroundThreadsTest)
#include "background_threads_test.moc"
