// What the backup and the restore manager share: the progress values that the
// pages read, the data-free messages that announce them, and the worker thread
// the manager owns.
//
// A worker runs three steps in turn (start, work, done); an exception ends its
// step and the next one follows. The manager joins its worker before it is
// freed; Running() is what keeps the console from closing meanwhile. What a
// step asks of the user-interface thread (a message box, a page operation) is
// queued to it.
#pragma once

#include "uBackupSet.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TDataTask : public QObject {
    Q_OBJECT
public:
    // Message numbers of this manager's values, in this order: maximum,
    // position, status, size, busy, idle, enable, disable.
    struct TMessages {
        int setMax, setPos, status, size, busy, idle, enable, disable;
    };
    // `historyName`: the history file, relative to the console folder.
    TDataTask(const TMessages& messages, const QString& historyName);
    ~TDataTask() override;

    // The history file, read at console start and written after each successful run.
    void LoadHistory();
    void SaveHistory();

    int Position() const;
    int MaxPosition() const;
    QString StatusText() const;
    QString SizeText() const;
    // A worker (run or calculation) has not yet finished its last step.
    bool Running() const { return running_; }
    // Waits for the worker to end.
    void Wait();

    // Negative values are ignored (nothing stored, nothing posted).
    void SetMaxPosition(int value);
    void SetPosition(int value);
    void SetStatusText(const QString& text);
    void SetSizeText(const QString& text);
    void Post(int message) { emit Posted(message); }
    // Runs `call` on the user-interface thread without waiting for it (at once there).
    static void RunOnUiThread(std::function<void()> call);
    const TMessages Messages;

    QString HistoryFile;
    QList<TDataLog> History;
    QStringList FileList;    // entries (folders and files) to copy
    QStringList DoneList;    // entries handled so far, and result lines
    QStringList FailedList;  // failure lines
    QString SetFolder;       // the backup set, trailing '/'
    QString LogFolder;       // the set's list folder
    bool Succeeded = false;  // the run's work step succeeded
    bool NoRoom = false;     // the run stopped: where it writes, the disk is full

signals:
    // Which value changed; never the value.
    void Posted(int message);

protected:
    // A warning box ("错误提示" or "警告") on the user-interface thread.
    static void Warn(const QString& text);
    static void Warn2(const QString& text);
    // ClientConfig.db [appservice]; throws EIniFileError.
    static void SetClientValue(const QString& key, const QString& value);

    // Stops the run for want of room where it writes: NoRoom, and `text` as the
    // status line, a failure line and a warning box.
    void ReportNoRoom(const QString& text);

    // The copy step over FileList: positions from the present one on (the
    // maximum at once for an empty list); resuming reloads the done and failed
    // lists of LogFolder and starts at the last done entry. False when it
    // stopped because a target's disk is full.
    bool CopyFileList(const QString& doneName, const QString& failedName, bool resume,
                      const std::function<std::optional<QString>(const QString&)>& target, bool overwrite);

    using TStep = std::function<void()>;
    // Starts a worker running the three steps; false while one still runs.
    bool StartWorker(TStep start, TStep work, TStep done);

private:
    mutable std::mutex lock_;
    int position_ = 0;
    int maxPosition_ = 0;
    QString statusText_;
    QString sizeText_;
    std::atomic<bool> running_{false};
    std::jthread worker_;  // last member: joined first
};
