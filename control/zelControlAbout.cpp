/*
 * Builds the modal about box and gathers the OpenGL and screen details that its second button
 * shows. The rest locates the help index and hands addresses or paths to the desktop. The graphics
 * text is collected afresh on each click, so opening the box itself creates no OpenGL context. The
 * help path comes in two steps: the folder of the loaded module, then the index file's path below
 * it.
 */
#include "control/zelControlAbout.h"

#include "control/zelControlMessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <dlfcn.h>

namespace {

// Needs a current context: glGetString returns null on failure, which becomes "unknown" here.
QString glString(QOpenGLFunctions* gl, GLenum name) {
    const auto* text = reinterpret_cast<const char*>(gl->glGetString(name));
    return text ? QString::fromLatin1(text) : QStringLiteral("unknown");
}

} // namespace

QString graphicsInformation() {
    // These values stay if any step of the context setup below fails, so "not available" means no
    // usable OpenGL, while "unknown" means that a working context gave no string.
    QString vendor = QStringLiteral("not available");
    QString renderer = vendor;
    QString version = vendor;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (context.create() && surface.isValid() && context.makeCurrent(&surface)) {
        QOpenGLFunctions* gl = context.functions();
        vendor = glString(gl, GL_VENDOR);
        renderer = glString(gl, GL_RENDERER);
        version = glString(gl, GL_VERSION);
        // Releases the context before the surface it is current on is destroyed at the end of the
        // function.
        context.doneCurrent();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int depth = screen ? screen->depth() : 0;
    // The three strings are filled in by one call, which leaves %4 for the depth. Without a
    // primary screen the depth reads 0.
    return QStringLiteral("OpenGL vendor: %1\nOpenGL renderer: %2\nOpenGL version: %3\n"
                          "Colour depth: %4 bits per pixel")
        .arg(vendor, renderer, version)
        .arg(depth);
}

zelAboutBox::zelAboutBox(const QString& version, QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("About Kemro Lumora Player"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->addWidget(new QLabel(QStringLiteral("Kemro Lumora Player"), this));
    lines->addWidget(new QLabel(QStringLiteral("Version %1").arg(version), this));
    lines->addWidget(new QLabel(QStringLiteral("MPEG-4 Systems player control"), this));
    lines->addWidget(new QLabel(QStringLiteral("Copyright (C) Kemro. All rights reserved."), this));
    top->addLayout(lines, 1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    // Enter presses OK. The graphics button gives up autoDefault below, otherwise it would take
    // Enter over whenever it had the focus.
    m_ok->setDefault(true);
    top->addWidget(m_ok, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* acknowledgements = new QPlainTextEdit(this);
    acknowledgements->setReadOnly(true);
    acknowledgements->setPlainText(QStringLiteral(
        "This player stands on Qt, Mesa's OpenGL, SDL2, FreeType and fontconfig, "
        "Anti-Grain Geometry, libjpeg-turbo, libpng, FAAD2, SpiderMonkey and libcurl. "
        "Our thanks to their authors."));
    layout->addWidget(acknowledgements);

    m_graphics = new QPushButton(QStringLiteral("Graphics Information..."), this);
    m_graphics->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_graphics);
    bottom->addStretch();
    layout->addLayout(bottom);

    QObject::connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // With the box as context object, the connection ends when the box is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(m_graphics, &QPushButton::clicked, this, [this] {
        zelControlMessageBox::showMessageBox(this, graphicsInformation(),
                                             QStringLiteral("Kemro Lumora Player"),
                                             zelControlMessageBox::windowsStyle(0x0200));
    });
}

bool launchInBrowser(const QString& target) {
    if (target.trimmed().isEmpty()) {
        return false;
    }
    // A scheme of two or more letters: a URL (one letter would be a drive, not a scheme).
    const int colon = target.indexOf(QLatin1Char(':'));
    bool hasScheme = colon >= 2;
    for (int i = 0; hasScheme && i < colon; ++i) {
        const QChar c = target[i];
        hasScheme = c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                    c == QLatin1Char('.');
    }
    // A relative path is resolved against the working directory. Whether the file exists is not
    // checked here.
    const QUrl url = hasScheme ? QUrl(target, QUrl::TolerantMode)
                               : QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
    if (!url.isValid()) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

// Asks the dynamic loader which file holds this very function, so the answer follows the library
// rather than the program that loaded it. Empty when the lookup fails.
QString controlModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&controlModuleFolder), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

// Only joins the names, without looking for the file: "/opt/player" gives
// "/opt/player/WebHelp/index.htm". An empty folder gives a path relative to the working directory.
QString helpFile(const QString& moduleFolder) {
    return QDir(moduleFolder).filePath(QStringLiteral("WebHelp/index.htm"));
}

QString supportPage() { return QStringLiteral("https://support.kemro.example/lumora-player/"); }
