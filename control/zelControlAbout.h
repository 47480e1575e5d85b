#pragma once

// The player control's about box, help and web links.
//
// zelAboutBox: modal, captioned "About Kemro Lumora Player", with the product's name, version and
// legal notice, a read-only text of acknowledgements, OK, and "Graphics Information..." which
// shows the OpenGL vendor, renderer and version and the screen's colour depth in a message box
// (graphicsInformation gives that text; without OpenGL its lines say so).
//
// launchInBrowser opens a web address or a local file in the desktop's browser through
// QDesktopServices: the target is handed over as one URL, never spliced into a command line, so
// no shell ever reads it. A text with a scheme (http:, https:, file:, ...) is taken as a URL,
// anything else as a local path. False when the target is empty or nothing opens it.
// controlModuleFolder is the folder of the library this code is linked into, helpFile the help
// index beside it ("WebHelp/index.htm"); supportPage is the address of the maker's support web
// page, which the support command opens the way help opens its index.

#include <QDialog>
#include <QString>

class QPushButton;

QString graphicsInformation();

class zelAboutBox : public QDialog {
public:
    explicit zelAboutBox(const QString& version, QWidget* owner = nullptr);

    QPushButton* okButton() const { return m_ok; }
    QPushButton* graphicsButton() const { return m_graphics; }

private:
    QPushButton* m_ok;
    QPushButton* m_graphics;
};

bool launchInBrowser(const QString& target);

QString controlModuleFolder();
QString helpFile(const QString& moduleFolder);
QString supportPage();
