#pragma once

// Debian's mosquitto broker for tests: started by the test on free loopback
// ports with a generated configuration, stopped, killed, paused and resumed
// by its process id. Never touches any other mosquitto on the machine.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "faultpeers.h"

class MosquittoBroker {
public:
    enum class Tls {
        None,
        Verified,   // certificate for IP 127.0.0.1, signed by caFile()
        WrongName,  // certificate for "broker.invalid" only, signed by caFile()
    };
    struct Options {
        QString user;     // with a user: a password file made by mosquitto_passwd, no anonymous access
        QString password;
        Tls tls = Tls::None;
    };

    MosquittoBroker();
    explicit MosquittoBroker(const Options &options);
    ~MosquittoBroker(); // stops the broker if it runs

    // True once the files are in place (openssl, mosquitto_passwd ran).
    bool ready() const { return m_ready; }
    // Starts the broker (again, on the same ports) and waits until every
    // listener takes connections. False if it did not come up.
    bool start();
    void stop();   // SIGTERM, waits for the end
    void kill();   // SIGKILL, waits for the end
    void pause();  // SIGSTOP: the broker reads nothing any more
    void resume(); // SIGCONT
    bool running() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }                 // the publisher's listener (TLS if asked)
    quint16 subscriberPort() const { return m_subscriberPort; } // a plain listener beside it
    qint64 pid() const { return m_process.processId(); }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.crt")); }
    const Options &options() const { return m_options; }
    QString output(); // what the broker wrote so far

private:
    bool run(const QString &program, const QStringList &args);
    bool makeCertificates();

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_output;
    // Held until the broker first starts, so that until then nothing else
    // takes the ports and a publisher sees its attempts refused.
    ReservedPort m_reservedPort;
    ReservedPort m_reservedSubscriberPort;
    quint16 m_port = 0;
    quint16 m_subscriberPort = 0;
    bool m_ready = false;
};
