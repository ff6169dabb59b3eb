#include "mosquittobroker.h"

#include "faultpeers.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

bool acceptsConnections(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(200);
    s.abort();
    return ok;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(const Options &options) : m_options(options)
{
    m_port = m_reservedPort.port();
    m_subscriberPort = m_reservedSubscriberPort.port();
    m_process.setProcessChannelMode(QProcess::MergedChannels);

    QByteArray conf = "persistence false\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                      "log_type information\nper_listener_settings false\n";
    // As root the broker would change to the user "mosquitto", who cannot
    // read our temporary files; staying the user we are is what we want.
    if (const passwd *pw = ::getpwuid(::getuid()))
        conf += QByteArray("user ") + pw->pw_name + '\n';
    conf += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    if (m_options.tls != Tls::None) {
        conf += "cafile " + caFile().toUtf8() + "\ncertfile " + m_dir.filePath(QStringLiteral("server.crt")).toUtf8()
                + "\nkeyfile " + m_dir.filePath(QStringLiteral("server.key")).toUtf8() + '\n';
    }
    conf += "listener " + QByteArray::number(m_subscriberPort) + " 127.0.0.1\n";
    bool ok = m_dir.isValid();
    if (m_options.user.isEmpty()) {
        conf += "allow_anonymous true\n";
    } else {
        const QString file = m_dir.filePath(QStringLiteral("passwd"));
        conf += "allow_anonymous false\npassword_file " + file.toUtf8() + '\n';
        ok = ok && run(QStringLiteral("mosquitto_passwd"),
                       {QStringLiteral("-c"), QStringLiteral("-b"), file, m_options.user, m_options.password});
    }
    if (m_options.tls != Tls::None)
        ok = ok && makeCertificates();
    m_ready = ok && writeFile(m_dir.filePath(QStringLiteral("mosquitto.conf")), conf);
}

MosquittoBroker::~MosquittoBroker()
{
    if (running()) {
        resume();
        kill();
    }
}

bool MosquittoBroker::run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), p.readAll().constData());
    return ok;
}

bool MosquittoBroker::makeCertificates()
{
    const QString ec = QStringLiteral("ec");
    const QStringList key{QStringLiteral("-newkey"), ec, QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const auto ca = [&](const QString &name) {
        return run(QStringLiteral("openssl"), QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key
                                                      + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                                                    QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                                                    QStringLiteral("-subj"), QStringLiteral("/CN=Brelvon test ") + name,
                                                                    QStringLiteral("-days"), QStringLiteral("2")});
    };
    const QByteArray san = m_options.tls == Tls::Verified ? "subjectAltName=IP:127.0.0.1\n"
                                                          : "subjectAltName=DNS:broker.invalid\n";
    return ca(QStringLiteral("ca")) && ca(QStringLiteral("other-ca"))
            && writeFile(m_dir.filePath(QStringLiteral("server.ext")), san)
            && run(QStringLiteral("openssl"), QStringList{QStringLiteral("req")} + key
                                                      + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                                                    QStringLiteral("-out"), QStringLiteral("server.csr"),
                                                                    QStringLiteral("-subj"), QStringLiteral("/CN=broker")})
            && run(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

bool MosquittoBroker::start()
{
    if (!m_ready || running())
        return false;
    m_reservedPort.release();
    m_reservedSubscriberPort.release();
    m_process.start(QStringLiteral("/usr/sbin/mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(10000))
        return false;
    const bool up = QTest::qWaitFor([this] { return !running() || (acceptsConnections(m_port) && acceptsConnections(m_subscriberPort)); },
                                    20000);
    if (!up || !running()) {
        qWarning("mosquitto did not come up: %s", qPrintable(output()));
        return false;
    }
    return true;
}

void MosquittoBroker::stop()
{
    if (!running())
        return;
    m_process.terminate(); // SIGTERM to its pid
    if (!m_process.waitForFinished(10000))
        kill();
}

void MosquittoBroker::kill()
{
    if (!running())
        return;
    m_process.kill(); // SIGKILL to its pid
    m_process.waitForFinished(10000);
}

void MosquittoBroker::pause()
{
    if (running())
        ::kill(pid_t(pid()), SIGSTOP);
}

void MosquittoBroker::resume()
{
    if (running())
        ::kill(pid_t(pid()), SIGCONT);
}

QString MosquittoBroker::output()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}
