#pragma once

#include "host/zelHostRules.h"

#include <memory>
#include <string>
#include <vector>

class CMainFrame;

// The player program's start-up: the command line, the main window with the control (the control
// beside the program when there is one, registered anew when the store names another build of
// it; the registered one otherwise), the ".mp4" association check and its repair, and the refusal of
// 8-bit displays. The log window's first line names the control's file.
//
// The association is the eight rows under the registry store's HKEY_CLASSES_ROOT together with
// the desktop entry "$XDG_DATA_HOME/applications/kemrohost.desktop" (Exec the program, MimeType
// video/mp4); the repair writes both and makes the entry the default for video/mp4 through
// xdg-mime, run without a shell.
class CKemroTerminalApp {
public:
    // args: the command line after the program's name; programPath: the program's full path.
    CKemroTerminalApp(std::vector<std::string> args, std::string programPath);
    ~CKemroTerminalApp();

    // Start-up; 0 when the program is to run its loop, else the exit code (1: the control
    // cannot be created).
    int initInstance();

    CMainFrame* frame() const { return m_frame.get(); }

    // True when every association row and the desktop entry are as the repair writes them.
    bool associationIntact() const;
    // Runs the start-up check: asks when the association is broken and the profile says so.
    void checkFileAssociation();
    void resetFileAssociation();

    const std::vector<zelHostRules::AssociationRow>& associationTable() const { return m_table; }
    std::string desktopEntryPath() const;
    std::string desktopEntry() const;
    // The display's bits per pixel ($KEMRO_HOST_SCREEN_DEPTH overrides it, for tests).
    int displayDepth() const;

    // The control's file beside the program ("" when the program's path has no folder).
    std::string controlBesideProgram() const;

    // Loads the file initInstance will make the control from (see above), calling nothing in it,
    // so that its load-time initialisers run on the calling thread now: main calls it before
    // QApplication starts Qt's threads. The engine in the player control makes a choice there
    // that writes the environment (see the GL device layer), safe only while the process has one
    // thread. Nothing happens when no control is to be had; initInstance then tells.
    static void loadControl(const std::string& programPath);

private:
    bool registerControlBesideProgram();

    std::vector<std::string> m_args;
    std::string m_programPath;
    std::vector<zelHostRules::AssociationRow> m_table;
    std::unique_ptr<CMainFrame> m_frame;
};
