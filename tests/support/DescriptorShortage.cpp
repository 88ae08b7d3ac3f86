/*
 * Lowers the process's soft descriptor limit to just above the highest number in use, opens
 * /dev/null until no number is left, then closes as many fillers as the caller wants available.
 * Release closes the rest and restores the saved limit, both on destruction and when the filling
 * falls short.
 */
#include "support/DescriptorShortage.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>

namespace {

// Room above the highest descriptor in use, taken up by fillers.
constexpr int kHeadroom = 32;

int HighestOpenDescriptor()
{
    int highest = 2;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd"))
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (ok && fd > highest)
            highest = fd;
    }
    return highest;
}

} // namespace

DescriptorShortage::DescriptorShortage(int available)
{
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0)
        return;
    // A limit a little above what is open, so that a few fillers use up every free number below it.
    const rlim_t limit = static_cast<rlim_t>(HighestOpenDescriptor()) + 1 + kHeadroom;
    if (limit > saved_.rlim_cur)
        return;
    const rlimit lowered{limit, saved_.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        return;
    limitChanged_ = true;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers_.push_back(fd);
    }
    // Only EMFILE shows that the limit, and not another error, ended the loop.
    if (errno != EMFILE || static_cast<int>(fillers_.size()) < available) {
        Release();
        return;
    }
    for (int i = 0; i < available; ++i) {
        ::close(fillers_.back());
        fillers_.pop_back();
    }
    inEffect_ = true;
}

DescriptorShortage::~DescriptorShortage()
{
    Release();
}

void DescriptorShortage::Release()
{
    for (const int fd : fillers_)
        ::close(fd);
    fillers_.clear();
    if (limitChanged_)
        setrlimit(RLIMIT_NOFILE, &saved_);
    limitChanged_ = false;
    inEffect_ = false;
}
