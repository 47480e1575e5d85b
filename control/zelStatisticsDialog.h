#pragma once

// The player's modeless statistics window.
//
// refresh shows a statistics list as the engine delivers it (one zelChannelStats per stream):
// the summary "1 stream at X kbps" or "N streams at X kbps" with the sum of the decoder bit
// rates; a sorted drop-down list with one item per stream, "<id> (<type>)", then " *" when the
// stream is the one shown, then " playing" while its decoder bit rate is above 0; and, for the
// selected stream, its description and its decoder and renderer bit rate (kbps, one decimal),
// frame rate (two decimals) and dropped frames. The selected stream is the one the user picked
// in the list (remembered by its number, for every statistics window of the process) or, until
// the user picks one, the active stream; when none qualifies the values shown before stay. A
// null list is ignored. Numbers are written with a point whatever the locale.
// Reset asks its zelStatisticsReset to reset the current presentation's statistics.
// Window thread only.

#include "runtime/zelTypes.h"

#include <QDialog>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;
class zelChannelStats;

class zelStatisticsReset {
public:
    virtual ~zelStatisticsReset() = default;
    virtual void resetStatistics() = 0;
};

class zelStatisticsDialog : public QDialog {
public:
    // resetter may be null (Reset then does nothing); it must outlive the dialog.
    explicit zelStatisticsDialog(zelStatisticsReset* resetter, QWidget* owner = nullptr);

    void refresh(const std::vector<zelChannelStats*>* stats);

    // The type name of a stream kind: "BiFS", "Video", "Audio", "Image", else "unknown".
    static QString typeName(zelInt32 kind);

    // Text of the named field: "summary", "description", "decoderBitRate", "decoderFrameRate",
    // "decoderDropped", "rendererBitRate", "rendererFrameRate", "rendererDropped".
    QString fieldText(const char* name) const;
    QComboBox* streamList() const { return m_streams; }

    // Whether the user has picked a stream (shared by every statistics window).
    static bool userPicked();
    static void setUserPicked(bool picked);

private:
    zelStatisticsReset* m_resetter;
    QLabel* m_summary;
    QComboBox* m_streams;
    QLabel* m_description;
    QLabel* m_values[6];
};
