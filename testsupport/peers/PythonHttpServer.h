#pragma once
// python3's http.server on a free loopback port: an HTTP/1.0 peer that ignores Range and closes
// the connection after every answer.

#include <QProcess>
#include <QString>

class PythonHttpServer {
public:
    explicit PythonHttpServer(const QString& folder);
    ~PythonHttpServer();
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    bool start();
    void stop();
    quint16 port() const { return m_nPort; }

private:
    QString m_qsFolder;
    QProcess m_process;
    quint16 m_nPort = 0;
};
