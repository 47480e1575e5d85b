#include "host/CKemroTerminalApp.h"

#include "host/CMainFrame.h"
#include "host/CSplashWnd.h"
#include "control/zelPlayerControlIds.h"
#include "host/zelHostIds.h"
#include "platform/com/zelComCreate.h"
#include "platform/registry/zelRegProfile.h"
#include "platform/registry/zelRegistry.h"
#include "runtime/zelShell.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace zelHost;

namespace {

std::string dataHome()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

void makeFolders(const std::string& folder)
{
    for (std::size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
}

// An argument of a desktop entry's Exec key inside double quotes.
std::string quotedExecArgument(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

using RegisterServer = HRESULT (*)();

// The file the registry store names for the player control's class ("" when it names none).
std::string registeredControl()
{
    std::string path;
    return zelComServerFile(CLSID_MP4Player, path) ? path : std::string();
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Whether the store names another build of the player control than the one beside the program:
// a file of the control's name elsewhere, or one that is gone (a build moved away). A store that
// names another server for the class (a stand-in, such as the tests' fake) is left as it is.
bool namesAnotherBuild(const std::string& registered, const std::string& beside)
{
    if (registered.empty())
        return false;
    if (::access(registered.c_str(), F_OK) != 0)
        return true;
    const std::size_t slash = registered.find_last_of('/');
    const std::string file = slash == std::string::npos ? registered : registered.substr(slash + 1);
    return file == kControlLibrary && resolved(registered) != resolved(beside);
}

std::string besideProgram(const std::string& programPath)
{
    const std::size_t slash = programPath.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return programPath.substr(0, slash + 1) + kControlLibrary;
}

} // namespace

void CKemroTerminalApp::loadControl(const std::string& programPath)
{
    // initInstance's choice: the control beside the program where the store names none or
    // another build of it, else the registered one.
    const std::string beside = besideProgram(programPath);
    const std::string registered = registeredControl();
    const bool useBeside = !beside.empty() && ::access(beside.c_str(), R_OK) == 0 &&
                           (registered.empty() || namesAnotherBuild(registered, beside));
    const std::string& control = useBeside ? beside : registered;
    if (!control.empty())
        zelComLoadServerFile(control);
}

CKemroTerminalApp::CKemroTerminalApp(std::vector<std::string> args, std::string programPath)
    : m_args(std::move(args)), m_programPath(std::move(programPath))
{
}

CKemroTerminalApp::~CKemroTerminalApp() = default;

int CKemroTerminalApp::initInstance()
{
    if (zelHostRules::hasSwitch(m_args, "embedding") || zelHostRules::hasSwitch(m_args, "automation"))
        CSplashWnd::enable(false);
    m_table = zelHostRules::associationTable(m_programPath);
    const std::string pending = zelHostRules::fileToOpen(zelHostRules::fileArgument(m_args),
                                                         QDir::currentPath().toStdString());

    // The control built or installed with this program is the one it runs: a store that names
    // another build of it (the build that registered first, this build's old place) is made to
    // name this one.
    const std::string beside = controlBesideProgram();
    if (!beside.empty() && ::access(beside.c_str(), R_OK) == 0 &&
        namesAnotherBuild(registeredControl(), beside))
        registerControlBesideProgram();

    m_frame = std::make_unique<CMainFrame>();
    HRESULT hr = m_frame->createFrame();
    if ((hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND) && registerControlBesideProgram()) {
        m_frame = std::make_unique<CMainFrame>();
        hr = m_frame->createFrame();
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "kemrohost: the player control cannot be created (0x%08X)\n",
                     static_cast<unsigned>(hr));
        m_frame.reset();
        return 1;
    }
    // Which file the control came from, for whoever wonders which build runs.
    m_frame->appendLog("Player control: " + resolved(registeredControl()) + "\n");
    m_frame->onResetAssociation = [this] { resetFileAssociation(); };
    m_frame->show();
    m_frame->repaint();

    // The question and the messages come once the window is up and the loop runs.
    QTimer::singleShot(0, m_frame.get(), [this, pending] {
        checkFileAssociation();
        if (!pending.empty()) {
            m_frame->setPendingOpen(pending);
            const int command = zelHostRules::opensAsUrl(pending) ? cmdOpenUrl : cmdOpenFile;
            QTimer::singleShot(0, m_frame.get(), [this, command] { m_frame->runCommand(command); });
        }
        m_frame->setFullScreenFlag(zelHostRules::hasSwitch(m_args, "fullscreen"));
        if (displayDepth() == 8) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppName),
                            QStringLiteral("256 Color Mode is Not Supported"), QMessageBox::Ok,
                            m_frame.get());
            box.setObjectName(QStringLiteral("ColourModeMessage"));
            box.exec();
            QTimer::singleShot(0, m_frame.get(), [this] { m_frame->close(); });
        }
    });
    return 0;
}

std::string CKemroTerminalApp::controlBesideProgram() const { return besideProgram(m_programPath); }

bool CKemroTerminalApp::registerControlBesideProgram()
{
    const std::string library = controlBesideProgram();
    if (library.empty())
        return false;
    // The library stays loaded: the control is made from it next.
    return SUCCEEDED(zelComRegisterServerFile(library, true));
}

int CKemroTerminalApp::displayDepth() const
{
    if (const char* forced = std::getenv("KEMRO_HOST_SCREEN_DEPTH"); forced && *forced)
        return std::atoi(forced);
    QScreen* screen = m_frame && m_frame->screen() ? m_frame->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 24;
}

std::string CKemroTerminalApp::desktopEntryPath() const { return dataHome() + "/applications/kemrohost.desktop"; }

std::string CKemroTerminalApp::desktopEntry() const
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(kAppName) + "\n"
           "Exec=" + quotedExecArgument(m_programPath) + " %f\n"
           "MimeType=video/mp4;\n"
           "Terminal=false\n";
}

bool CKemroTerminalApp::associationIntact() const
{
    for (const zelHostRules::AssociationRow& row : m_table) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, row.key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        char buffer[512];
        DWORD size = sizeof buffer;
        const LONG result = RegQueryValueEx(key, row.valueName.empty() ? nullptr : row.valueName.c_str(),
                                            nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            return false;
        std::string text(buffer, size);
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        if (text != row.data)
            return false;
    }
    std::ifstream entry(desktopEntryPath(), std::ios::binary);
    std::stringstream content;
    content << entry.rdbuf();
    return entry.good() && content.str() == desktopEntry();
}

void CKemroTerminalApp::checkFileAssociation()
{
    zelRegProfile profile(kCompany, kAppName);
    if (profile.GetProfileInt(kSettings, "CheckFileAssociation", 1) == 0)
        return;
    if (associationIntact())
        return;
    const std::string name = kAppName;
    m_frame->askAssociation("MPEG-4 files are no longer associated with " + name +
                            ".\nDo you want to associate MPEG-4 files with " + name + "?");
}

void CKemroTerminalApp::resetFileAssociation()
{
    for (const zelHostRules::AssociationRow& row : m_table) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, row.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            continue;
        RegSetValueEx(key, row.valueName.empty() ? nullptr : row.valueName.c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(row.data.c_str()),
                      static_cast<DWORD>(row.data.size() + 1));
        RegCloseKey(key);
    }
    // The control registers itself too when it is the one loaded (never loaded for this).
    if (void* control = ::dlopen(kControlLibrary, RTLD_NOW | RTLD_NOLOAD)) {
        if (auto registerServer = reinterpret_cast<RegisterServer>(::dlsym(control, "DllRegisterServer")))
            registerServer();
        ::dlclose(control);
    }
    const std::string path = desktopEntryPath();
    const std::string folder = path.substr(0, path.find_last_of('/'));
    makeFolders(folder);
    {
        std::ofstream entry(path, std::ios::binary | std::ios::trunc);
        entry << desktopEntry();
    }
    int exitCode = 0;
    runCommand(std::vector<std::string>{"xdg-mime", "default", "kemrohost.desktop", "video/mp4"}, true,
               &exitCode);
    runCommand(std::vector<std::string>{"update-desktop-database", folder}, true, &exitCode);
}
