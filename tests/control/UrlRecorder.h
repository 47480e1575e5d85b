#pragma once

#include <QObject>
#include <QUrl>

#include <vector>

// Takes the URLs the desktop would open (a handler for QDesktopServices).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};
