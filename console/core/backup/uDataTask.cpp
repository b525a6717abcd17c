#include "uDataTask.h"

#include "uConfig.h"
#include "uDialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

TDataTask::TDataTask(const TMessages& messages, const QString& historyName)
    : Messages(messages), HistoryFile(ConsolePath(historyName))
{
}

void TDataTask::LoadHistory()
{
    if (QFileInfo::exists(HistoryFile))
        History = ::LoadHistory(HistoryFile);
}

void TDataTask::SaveHistory()
{
    ::SaveHistory(HistoryFile, History);
}

void TDataTask::Warn(const QString& text)
{
    RunOnUiThread([text] { ShowWarning(text); });
}

void TDataTask::Warn2(const QString& text)
{
    RunOnUiThread([text] { ShowWarning2(text); });
}

void TDataTask::SetClientValue(const QString& key, const QString& value)
{
    WriteIniValue(ClientConfigFile, "appservice", key, value);
}

TDataTask::~TDataTask()
{
    Wait();
}

void TDataTask::Wait()
{
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

int TDataTask::Position() const
{
    std::lock_guard guard(lock_);
    return position_;
}

int TDataTask::MaxPosition() const
{
    std::lock_guard guard(lock_);
    return maxPosition_;
}

QString TDataTask::StatusText() const
{
    std::lock_guard guard(lock_);
    return statusText_;
}

QString TDataTask::SizeText() const
{
    std::lock_guard guard(lock_);
    return sizeText_;
}

void TDataTask::SetMaxPosition(int value)
{
    if (value < 0)
        return;
    {
        std::lock_guard guard(lock_);
        maxPosition_ = value;
    }
    Post(Messages.setMax);
}

void TDataTask::SetPosition(int value)
{
    if (value < 0)
        return;
    {
        std::lock_guard guard(lock_);
        position_ = value;
    }
    Post(Messages.setPos);
}

void TDataTask::SetStatusText(const QString& text)
{
    {
        std::lock_guard guard(lock_);
        statusText_ = text;
    }
    Post(Messages.status);
}

void TDataTask::SetSizeText(const QString& text)
{
    {
        std::lock_guard guard(lock_);
        sizeText_ = text;
    }
    Post(Messages.size);
}

bool TDataTask::StartWorker(TStep start, TStep work, TStep done)
{
    if (running_.exchange(true))
        return false;
    Wait();
    worker_ = std::jthread([this, start = std::move(start), work = std::move(work), done = std::move(done)] {
        for (const TStep* step : {&start, &work, &done}) {
            try {
                if (*step)
                    (*step)();
            } catch (...) {
            }
        }
        running_ = false;
    });
    return true;
}

void TDataTask::RunOnUiThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

void TDataTask::ReportNoRoom(const QString& text)
{
    NoRoom = true;
    SetStatusText(text);
    FailedList << text;
    Warn(text);
}

bool TDataTask::CopyFileList(const QString& doneName, const QString& failedName, bool resume,
                             const std::function<std::optional<QString>(const QString&)>& target, bool overwrite)
{
    const int start = Position();
    if (FileList.isEmpty())
        SetPosition(MaxPosition());
    TCopyJob job;
    job.doneListFile = LogFolder + doneName;
    if (resume) {
        if (QFileInfo::exists(job.doneListFile))
            DoneList = LoadList(job.doneListFile);
        if (QFileInfo::exists(LogFolder + failedName))
            FailedList = LoadList(LogFolder + failedName);
        job.first = ResumeIndex(FileList, DoneList);
    }
    job.entries = FileList;
    job.target = target;
    job.overwrite = overwrite;
    job.done = &DoneList;
    job.failed = &FailedList;
    job.status = [this](const QString& text) { SetStatusText(text); };
    job.progress = [this, start](int index) { SetPosition(start + index); };
    return CopyEntries(job);
}
