#include "gui/GuiSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

// One loaded effect per cue file, owned by the application object so that it is gone before the
// audio system is; the cue files are few and fixed for the run.
QHash<QString, QPointer<QSoundEffect>> effects;
QPointer<QSoundEffect> current;

QSoundEffect* EffectFor(const QString& path)
{
    QPointer<QSoundEffect>& effect = effects[path];
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(path));
    }
    return effect;
}

void StopCurrent()
{
    if (current)
        current->stop();
    current = nullptr;
}

} // namespace

void PlaySound(const QString& path)
{
    if (!QCoreApplication::instance())
        return;
    StopCurrent();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    QSoundEffect* effect = EffectFor(path);
    if (effect->status() == QSoundEffect::Error)
        return;
    // play() on an effect still loading starts it as soon as the file is decoded.
    effect->play();
    current = effect;
}
