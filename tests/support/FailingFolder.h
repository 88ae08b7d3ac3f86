#pragma once
// A folder whose writes can be made to fail, for tests of what a failed write leaves behind: the
// files put there first must come through byte for byte.
//
// The failures are real ones, even for root (whom permissions do not stop):
// - with the right to mount, the folder is a small tmpfs of its own: remounted read-only for a
//   read-only folder, filled to the last byte for a full disk;
// - without it, a read-only folder is one without write permission (the folders below it too),
//   entered under another file system user id when running as root (setfsuid, for the calling
//   thread only), and a full disk is a file size limit of zero bytes (RLIMIT_FSIZE: every write to
//   a regular file fails).
// Setting VQX_TEST_NO_MOUNT in the environment skips the mount, to try the second way as root.

#include <sys/resource.h>

#include <QString>
#include <QTemporaryDir>

enum class WriteFailure { ReadOnlyFolder, FullDisk };

const char* WriteFailureName(WriteFailure failure);

class FailingFolder
{
  public:
    FailingFolder();
    ~FailingFolder();
    FailingFolder(const FailingFolder&) = delete;
    FailingFolder& operator=(const FailingFolder&) = delete;

    // The folder, without a trailing separator; empty when it could not be made.
    QString Path() const { return path_; }
    QString FilePath(const QString& name) const;

    // Makes every later write into the folder fail in the given way (for a file size limit: every
    // write of the calling process to a regular file). False, with the reason in Problem(), when
    // that cannot be arranged here; nothing is changed then.
    bool Arm(WriteFailure failure);
    // Writes succeed again.
    void Disarm();

    // How the failure is made ("tmpfs read-only", "file size limit", ...), for test messages.
    QString Method() const { return method_; }
    QString Problem() const { return problem_; }

  private:
    bool ArmReadOnly();
    bool ArmFullDisk();
    bool FillUp();

    QTemporaryDir tmp_;
    QString path_;
    bool mounted_ = false;
    WriteFailure armed_{};
    bool isArmed_ = false;
    QString method_;
    QString problem_;
    // What Disarm puts back.
    rlimit savedLimit_{};
    void (*savedXfszHandler_)(int) = nullptr;
    unsigned savedFsuid_ = 0;
    bool fsuidChanged_ = false;
    bool limitChanged_ = false;
    bool permissionsChanged_ = false;
};
