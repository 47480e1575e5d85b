#pragma once

#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

// The file dialogs of the control: Qt's own (not the desktop's) dialogs, so that they behave the
// same everywhere and can be driven off screen.
namespace zelControlDialogs {

// The dialog that asks where a permanent download goes: "MPEG-4 files (*.mp4)" and
// "All Files (*)", the suffix "mp4" added to a bare name, a question before an existing file is
// replaced.
std::unique_ptr<QFileDialog> makeSaveDialog(QWidget* parent, const QString& title);
// The dialog that chooses a presentation to open: an existing file, "MPEG-4 files (*.mp4)",
// "SDP files (*.sdp)" and "All Files (*)".
std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent);

// Runs the save dialog modally: the chosen path, empty when cancelled.
QString askSavePath(QWidget* parent, const QString& title);

} // namespace zelControlDialogs
