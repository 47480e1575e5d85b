/*
 * Builds the statistics window and refills it from each list passed to refresh. refresh reads the
 * current choice from the drop-down list before rebuilding it, picks the record whose values are
 * shown, then puts the sorted items back with that record selected. Whether the user has picked a
 * stream is a flag shared by the dialogs of the process, while the number of the picked stream is
 * read back from the text of the dialog's own current item.
 */
#include "control/zelStatisticsDialog.h"

#include "client2/systems/zelChannelStats.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_userPicked{false};

// The C locale gives a point and no group separators: 1234.56 with one decimal becomes "1234.6".
QString fixed(double value, int decimals) {
    return QLocale::c().toString(value, 'f', decimals);
}

double rateOf(const zelChannelStats& stats, zelInt32 id) {
    return stats.statById(id).rate;
}

qulonglong countOf(const zelChannelStats& stats, zelInt32 id) {
    return stats.statById(id).count;
}

// The leading decimal number of a list item, as its stream number; -1 without one.
long long leadingNumber(const QString& text) {
    // "12 (Video) *" gives 12. Stopping after 18 digits keeps the value below 10^18, so it cannot
    // overflow.
    long long value = 0;
    int i = 0;
    for (; i < text.size() && i < 18 && text[i].isDigit(); ++i) {
        value = value * 10 + text[i].digitValue();
    }
    // No digit at all must differ from stream number 0, hence -1.
    return i == 0 ? -1 : value;
}

// The order matches m_values: the decoder's three values, then the renderer's three.
const char* const kValueNames[6] = {"decoderBitRate",  "decoderFrameRate",  "decoderDropped",
                                    "rendererBitRate", "rendererFrameRate", "rendererDropped"};

} // namespace

bool zelStatisticsDialog::userPicked() {
    return g_userPicked.load();
}

void zelStatisticsDialog::setUserPicked(bool picked) {
    g_userPicked.store(picked);
}

QString zelStatisticsDialog::typeName(zelInt32 kind) {
    switch (kind) {
    case zelChannelStats::kindScene: return QStringLiteral("BiFS");
    case zelChannelStats::kindVisual: return QStringLiteral("Video");
    case zelChannelStats::kindAudio: return QStringLiteral("Audio");
    case zelChannelStats::kindImage: return QStringLiteral("Image");
    default: return QStringLiteral("unknown");
    }
}

zelStatisticsDialog::zelStatisticsDialog(zelStatisticsReset* resetter, QWidget* owner)
    : QDialog(owner), m_resetter(resetter) {
    setWindowTitle(QStringLiteral("Statistics"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    layout->addWidget(m_summary);
    layout->addWidget(new QLabel(QStringLiteral("Elementary Stream:"), this));
    m_streams = new QComboBox(this);
    layout->addWidget(m_streams);
    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    // In a QDialog a push button is auto-default, so Enter could otherwise trigger Reset.
    reset->setAutoDefault(false);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addStretch();
    layout->addLayout(resetRow);
    layout->addWidget(new QLabel(QStringLiteral("Description:"), this));
    m_description = new QLabel(this);
    layout->addWidget(m_description);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Decoder"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Renderer"), this), 0, 2);
    const char* rows[3] = {"Bitrate (kbps):", "Frame rate (fps):", "Dropped frames:"};
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(new QLabel(QString::fromLatin1(rows[row]), this), row + 1, 0);
        for (int column = 0; column < 2; ++column) {
            // Filled by column: the renderer's (1) dropped frames (row 2) land at index 1 * 3 + 2
            // = 5, "rendererDropped".
            QLabel*& value = m_values[column * 3 + row];
            value = new QLabel(this);
            value->setObjectName(QString::fromLatin1(kValueNames[column * 3 + row]));
            grid->addWidget(value, row + 1, column + 1);
        }
    }
    layout->addLayout(grid);

    m_summary->setObjectName(QStringLiteral("summary"));
    m_description->setObjectName(QStringLiteral("description"));

    // activated is emitted only for a choice by the user, so the refill in refresh does not count
    // as a pick.
    QObject::connect(m_streams, qOverload<int>(&QComboBox::activated), this,
                     [](int) { g_userPicked.store(true); });
    QObject::connect(reset, &QPushButton::clicked, this, [this] {
        if (m_resetter) {
            m_resetter->resetStatistics();
        }
    });
}

QString zelStatisticsDialog::fieldText(const char* name) const {
    if (std::strcmp(name, "summary") == 0) {
        return m_summary->text();
    }
    if (std::strcmp(name, "description") == 0) {
        return m_description->text();
    }
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(name, kValueNames[i]) == 0) {
            return m_values[i]->text();
        }
    }
    // An unknown name gives a null string.
    return {};
}

void zelStatisticsDialog::refresh(const std::vector<zelChannelStats*>* stats) {
    if (!stats) {
        return;
    }
    // Must be read before the list is cleared below, as the item text is where the chosen number
    // is kept.
    const QString current = m_streams->currentText().left(128);
    const long long chosen = leadingNumber(current);
    // No current item means there is no number to look for, so selection goes back to following
    // the active stream.
    if (current.isEmpty()) {
        g_userPicked.store(false);
        m_description->clear();
    }
    // Read once, so that one rule selects among all records of this pass.
    const bool picked = g_userPicked.load();

    QStringList items;
    QString selectedItem;
    double sum = 0.0;
    for (const zelChannelStats* record : *stats) {
        if (!record) {
            continue;
        }
        // Statistic 2 carries the stream number as its count; 3 to 5 fill the decoder column and 6
        // to 8 the renderer column.
        const long long id = static_cast<long long>(countOf(*record, 2));
        const double decoderBitRate = rateOf(*record, 3);
        sum += decoderBitRate;
        // An active video stream 3 with a decoder rate above 0 reads "3 (Video) * playing".
        const QString item = QStringLiteral("%1 (%2)%3%4")
                                 .arg(id)
                                 .arg(typeName(record->kindCode()))
                                 .arg(record->isActive() ? QStringLiteral(" *") : QString())
                                 .arg(decoderBitRate > 0 ? QStringLiteral(" playing") : QString());
        items.push_back(item);
        // If several records match, the last one in the list wins, since each match overwrites the
        // values.
        const bool selected = picked ? id == chosen : record->isActive();
        if (selected) {
            selectedItem = item;
            m_description->setText(QString::fromLatin1(record->decoderName()));
            // The factor turns bits into kilobits: 128000 shows as "128.0".
            m_values[0]->setText(fixed(decoderBitRate * 0.001, 1));
            m_values[1]->setText(fixed(rateOf(*record, 4), 2));
            m_values[2]->setText(QString::number(countOf(*record, 5)));
            m_values[3]->setText(fixed(rateOf(*record, 6) * 0.001, 1));
            m_values[4]->setText(fixed(rateOf(*record, 7), 2));
            m_values[5]->setText(QString::number(countOf(*record, 8)));
        }
    }
    // Sorts as text, not by number, so "10 (Audio)" comes before "2 (Video)". The selected item is
    // therefore looked up by its text afterwards.
    std::sort(items.begin(), items.end());
    {
        // Keeps the list's index change signals from going out while it is rebuilt.
        const QSignalBlocker block(m_streams);
        m_streams->clear();
        m_streams->addItems(items);
        // The -1 is needed because adding items to an empty combo box selects the first one by
        // itself.
        m_streams->setCurrentIndex(selectedItem.isNull() ? -1 : items.indexOf(selectedItem));
    }
    // The sum and the count cover the non-null records; an empty list gives "0 streams at 0.0
    // kbps".
    const QString total = fixed(sum * 0.001, 1);
    m_summary->setText(items.size() == 1
                           ? QStringLiteral("1 stream at %1 kbps").arg(total)
                           : QStringLiteral("%1 streams at %2 kbps").arg(items.size()).arg(total));
}
