/*
 * Drives the about box, the functions that open pages in the browser, and the control's menu
 * commands, without starting a browser. A recorder is registered as Qt's handler for the URL
 * schemes, so whatever is opened ends up as a QUrl in its list, where the tests check it. The
 * information box is modal and is answered by a timer while the click that opened it is still
 * running.
 */
#include "control/DUD4Udizoz.h"
#include "control/zelControlAbout.h"
#include "control/zelControlMessageBox.h"
#include "control/zelPlayerControlIds.h"

#include "ControlTestApp.h"
#include "UrlRecorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>


TEST(ControlAbout, OffersGraphicsInformationInPlaceOfDiagnostics) {
    controlTestApp();
    zelAboutBox box(QStringLiteral("3.0.5.86"));
    EXPECT_EQ(box.windowTitle(), "About Kemro Lumora Player");
    EXPECT_EQ(box.okButton()->text(), "OK");
    EXPECT_EQ(box.graphicsButton()->text(), "Graphics Information...");
    bool versionShown = false;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        versionShown |= label->text().contains("3.0.5.86");
        EXPECT_FALSE(label->text().contains("DirectX"));
    }
    EXPECT_TRUE(versionShown);

    // The button's box names the renderer and depth; OK closes it.
    QString shown;
    // click() returns only after the box has closed, so nothing after it could press OK. The timer
    // fires inside the box's own event loop and repeats every 5 ms until the box is found.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QMessageBox* open = zelControlMessageBox::findOpenMessageBox()) {
            shown = open->text();
            zelControlMessageBox::pressMessageBoxButton(open, "OK");
        }
    });
    timer.start(5);
    box.graphicsButton()->click();
    timer.stop();
    EXPECT_TRUE(shown.contains("OpenGL vendor: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("OpenGL renderer: "));
    EXPECT_TRUE(shown.contains("Colour depth: "));
    EXPECT_EQ(shown, graphicsInformation());
}

TEST(ControlAbout, OpensTargetsAsOneUrlWithoutAShell) {
    controlTestApp();
    UrlRecorder recorder;
    for (const char* scheme : {"http", "https", "file"}) {
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    // With a shell command line, the quote would end the argument and start a second command. The
    // whole text, spaces and quotes included, must come back as one local path.
    const QString odd = QStringLiteral("/tmp/a b\"; rm -rf x; echo \"/index.htm");
    EXPECT_TRUE(launchInBrowser(QStringLiteral("https://support.example/kemro?a=1&b=2")));
    EXPECT_TRUE(launchInBrowser(odd));
    EXPECT_TRUE(launchInBrowser(QStringLiteral("file:///opt/kemro/WebHelp/index.htm")));
    EXPECT_FALSE(launchInBrowser(QString()));
    // The handlers are process-wide. They are removed ahead of the ASSERT, which returns at once
    // on failure and would otherwise leave them set after recorder is gone.
    for (const char* scheme : {"http", "https", "file"}) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    ASSERT_EQ(recorder.urls.size(), 3u);
    EXPECT_EQ(recorder.urls[0], QUrl("https://support.example/kemro?a=1&b=2"));
    EXPECT_TRUE(recorder.urls[1].isLocalFile());
    EXPECT_EQ(recorder.urls[1].toLocalFile(), odd);
    EXPECT_EQ(recorder.urls[2].toLocalFile(), "/opt/kemro/WebHelp/index.htm");
}

TEST(ControlAbout, FindsTheHelpBesideTheModule) {
    const QString folder = controlModuleFolder();
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(helpFile(QStringLiteral("/opt/kemro/lib")), "/opt/kemro/lib/WebHelp/index.htm");
}

TEST(ControlAbout, MenuCommandsOpenTheHelpAndTheSupportPageInTheBrowser) {
    controlTestApp();
    UrlRecorder recorder;
    for (const char* scheme : {"https", "file"}) {
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    auto* control = new DUD4Udizoz;
    for (const LONG command : {KPC_MENU_CMD_HELP, KPC_MENU_CMD_SUPPORT}) {
        zelVariant argument = zelVariant::fromI4(command);
        // One positional argument and no named ones; the order of the fields is arguments, names,
        // argument count, named count.
        DISPPARAMS params = {&argument, nullptr, 1, 0};
        zelVariant result;
        EXPECT_EQ(control->Invoke(DISPID_DoMenuCommand, IID_NULL, 0, DISPATCH_METHOD, &params,
                                  &result, nullptr, nullptr),
                  S_OK)
            << command;
    }
    control->Release();
    for (const char* scheme : {"https", "file"}) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    ASSERT_EQ(recorder.urls.size(), 2u);
    // The list keeps the order of the loop: help first, then support.
    EXPECT_EQ(recorder.urls[0].toLocalFile(), helpFile(controlModuleFolder()));
    EXPECT_EQ(recorder.urls[1], QUrl(supportPage()));
    EXPECT_EQ(recorder.urls[1].scheme(), "https");
}
