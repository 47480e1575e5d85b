/*
 * Sets up Qt file dialogs for saving and opening. The two makers return a dialog that has not been
 * shown, for the caller to run; askSavePath does both for saving and destroys its dialog on
 * return.
 */
#include "control/zelControlDialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace zelControlDialogs {

std::unique_ptr<QFileDialog> makeSaveDialog(QWidget* parent, const QString& title)
{
    // The dialog has a Qt parent as well as the returned pointer, so the pointer must let go
    // before the parent is destroyed, or the dialog would be deleted twice.
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QStringLiteral("MPEG-4 files (*.mp4)"), QStringLiteral("All Files (*)")});
    // Applies only to a name without a suffix: "film" becomes "film.mp4", "film.bin" stays.
    dialog->setDefaultSuffix(QStringLiteral("mp4"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Choose an MPEG-4 file"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("MPEG-4 files (*.mp4)"), QStringLiteral("SDP files (*.sdp)"),
                            QStringLiteral("All Files (*)")});
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

QString askSavePath(QWidget* parent, const QString& title)
{
    std::unique_ptr<QFileDialog> dialog = makeSaveDialog(parent, title);
    // The emptiness test guards front() below.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().front();
}

} // namespace zelControlDialogs
