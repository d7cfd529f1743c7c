// The metrics as real clients read them: promtool on the exposition text, a Prometheus server
// scraping the endpoint, and an endpoint under abuse. Everything on 127.0.0.1.
#include "MonitorProcess.h"

#include "CGuardedTcpServer.h"
#include "CItemList.h"
#include "ListFile.h"
#include "ListenAddress.h"
#include "LoopbackPorts.h"
#include "MetricsExposition.h"
#include "MonitorMetrics.h"
#include "Probe.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using testsupport::LoopbackPort;
using testsupport::MonitorProcess;
using testsupport::RunProgram;
using testsupport::TempDir;

namespace {

std::unique_ptr<CItem> Entry(const std::string& address, std::int32_t connect, std::int32_t port) {
    auto item = std::make_unique<CItem>();
    item->m_strAddress = address;
    item->m_bConnect = connect;
    item->m_nPort = port;
    return item;
}

std::string SaveList(const TempDir& dir, std::uint16_t openPort) {
    CItemList list;
    list.AddTail(Entry("127.0.0.1", 1, openPort));
    list.m_nPeriod = 1;
    const std::string path = dir.file("list.pwk").string();
    EXPECT_TRUE(SaveListFile(list, path).Succeeded());
    return path;
}

// A loopback socket, non-blocking, connecting to port, with that receive buffer when not 0; -1
// when none could be made.
int ConnectNonBlocking(std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && receiveBuffer != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What came back on one connection: the status and body size of each answer, in order, and
// whether the server closed the connection after them.
struct Exchange {
    std::vector<std::pair<int, std::size_t>> answers;
    bool closed = false;
};

// Sends each chunk with a pause in between, so the server reads them apart, then reads until
// expectedAnswers have come and half a second more, or the server closes.
Exchange Converse(std::uint16_t port, const std::vector<std::string>& chunks, std::size_t expectedAnswers) {
    Exchange exchange;
    const int fd = ConnectNonBlocking(port);
    pollfd ready{fd, POLLOUT, 0};
    if (fd < 0 || ::poll(&ready, 1, 5000) != 1)
        return exchange;
    for (const std::string& chunk : chunks) {
        (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
    }
    std::string data;
    auto giveUp = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0) {
            exchange.closed = true;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        // Takes every complete answer off the front.
        for (std::size_t end; (end = data.find("\r\n\r\n")) != std::string::npos;) {
            const std::size_t length = data.find("Content-Length: ");
            const std::size_t bodySize = length < end ? std::strtoul(data.c_str() + length + 16, nullptr, 10) : 0;
            // A HEAD answer announces the body it leaves out.
            const bool head = chunks.front().rfind("HEAD ", 0) == 0;
            const std::size_t size = end + 4 + (head ? 0 : bodySize);
            if (data.size() < size)
                break;
            exchange.answers.emplace_back(std::atoi(data.c_str() + 9), size - end - 4);
            data.erase(0, size);
        }
        if (exchange.answers.size() >= expectedAnswers)
            giveUp = std::min(giveUp, std::chrono::steady_clock::now() + 500ms);
    }
    ::close(fd);
    return exchange;
}
// A bcrypt hash of password at the lowest cost, as `htpasswd -B` writes them.
std::string Bcrypt(const std::string& password, int cost = 4) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    const char* hash = ::crypt_gensalt_rn("$2y$", cost, nullptr, 0, setting, sizeof setting);
    return hash != nullptr && (hash = ::crypt_rn(password.c_str(), setting, &data, sizeof data)) ? hash : "";
}

// Writes text to path as an editor does: a new file put in place of the old.
void Replace(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path.string() + ".new") << text;
    std::filesystem::rename(path.string() + ".new", path);
}

// A CA and, signed by it, a certificate for 127.0.0.1, one for a client, and one only for servers;
// and a client's certificate that no one signed.
void MakeCertificates(const TempDir& dir) {
    const std::string openssl = "/usr/bin/openssl";
    const auto key = [&](const std::string& name) {
        return std::vector<std::string>{"-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-nodes",
                                        "-keyout",
                                        dir.file(name + ".key").string()};
    };
    const auto run = [&](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        const auto done = RunProgram(dir, args);
        ASSERT_EQ(done.status, 0) << done.err;
    };
    for (const std::string name : {"ca", "stranger"})
        run({openssl, "req", "-x509", "-days", "2", "-subj", "/CN=" + name, "-out", dir.file(name + ".crt").string()},
            key(name));
    std::ofstream(dir.file("san.ext")) << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(dir.file("serveronly.ext")) << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    for (const std::string name : {"server", "client", "serveronly"}) {
        run({openssl, "req", "-subj", "/CN=" + name, "-out", dir.file(name + ".csr").string()}, key(name));
        run({openssl, "x509", "-req", "-days", "2", "-in", dir.file(name + ".csr").string(), "-CA",
             dir.file("ca.crt").string(), "-CAkey", dir.file("ca.key").string(), "-CAcreateserial", "-out",
             dir.file(name + ".crt").string(), "-extfile",
             dir.file(name == "serveronly" ? "serveronly.ext" : "san.ext").string()},
            {});
    }
}
} // namespace

TEST(MonitorMetrics, LabelValuesWithQuotesBackslashesAndLineBreaksReadBackThroughPromtool) {
    CItemList list;
    list.AddTail(Entry("say \"hi\"", 1, 80));
    list.AddTail(Entry("C:\\host", 0, 80));
    list.AddTail(Entry("two\nlines", 1, 443));
    list.AddTail(Entry("Z\xfcrich", 1, 443)); // Latin-1, not UTF-8
    cli::MonitorMetrics metrics;
    metrics.SetEntries(list);
    metrics.SetResult(0, 1, 1500);
    metrics.SetResult(1, 0, -1);
    metrics.SetResult(3, 0, -1);
    metrics.PassFinished(true, 0.25, 1'700'000'000);
    metrics.AlertRaised("mail", "failed");
    metrics.AlertRaised("mail", "failed");

    const std::string text = metrics.Text();
    EXPECT_EQ(testsupport::PromtoolProblems(text), "") << text;
    EXPECT_NE(text.find("pulsewick_probe_success{row=\"1\",address=\"say \\\"hi\\\"\",kind=\"tcp\",port=\"80\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("address=\"C:\\\\host\",kind=\"icmp\",port=\"\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("address=\"Z\xEF\xBF\xBDrich\""), std::string::npos);
    EXPECT_NE(text.find("pulsewick_probe_round_trip_seconds{row=\"1\","), std::string::npos);
    EXPECT_EQ(text.find("pulsewick_probe_round_trip_seconds{row=\"2\","), std::string::npos); // no answer, no time
    EXPECT_EQ(text.find("two\\nlines"), std::string::npos); // not probed yet: no sample
    metrics.SetResult(2, 1, 2000);
    EXPECT_NE(metrics.Text().find("address=\"two\\nlines\""), std::string::npos);
    EXPECT_NE(text.find("pulsewick_alerts_total{kind=\"mail\",outcome=\"failed\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("pulsewick_last_pass_timestamp_seconds 1700000000\n"), std::string::npos);
}

// With several attempts a probe: the attempts sent, the last loss ratio and jitter, and every
// answered round trip in an exponential histogram that promtool reads as one.
TEST(MonitorMetrics, AttemptsGiveLossJitterAndAHistogramOfRoundTrips) {
    CItemList list;
    list.AddTail(Entry("10.0.0.1", 0, 0));
    list.AddTail(Entry("10.0.0.2", 0, 0));
    cli::MonitorMetrics metrics;
    metrics.SetEntries(list);
    metrics.SetMeasuresLink(true);
    for (int pass = 0; pass < 2; ++pass) {
        ProbeOutcome outcome;
        outcome.attemptsUs = {50, 2000, -1, 2000, -1};
        outcome.stats = SummariseAttempts(outcome.attemptsUs);
        metrics.ObserveAttempts(0, outcome);
        metrics.SetResult(0, 1, outcome.stats.medianUs);
    }
    const std::string text = metrics.Text();
    EXPECT_EQ(testsupport::PromtoolProblems(text), "") << text;
    const std::string labels = "{row=\"1\",address=\"10.0.0.1\",kind=\"icmp\",port=\"\"";
    for (const std::string& line :
         {"pulsewick_probe_attempts_total" + labels + "} 10\n", "pulsewick_probe_loss_ratio" + labels + "} 0.4\n",
          "pulsewick_probe_jitter_seconds" + labels + "} 0.000975\n",
          "pulsewick_probe_attempt_round_trip_seconds_bucket" + labels + ",le=\"1e-05\"} 0\n",
          "pulsewick_probe_attempt_round_trip_seconds_bucket" + labels + ",le=\"0.0001\"} 2\n",
          "pulsewick_probe_attempt_round_trip_seconds_bucket" + labels + ",le=\"0.00316\"} 6\n",
          "pulsewick_probe_attempt_round_trip_seconds_bucket" + labels + ",le=\"+Inf\"} 6\n",
          "pulsewick_probe_attempt_round_trip_seconds_count" + labels + "} 6\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("row=\"2\""), std::string::npos) << "not probed: no samples";
}

// A scrape renders its text as its client reads it: the text stays the figures of the moment it
// began, whatever changes meanwhile, and reads the same in pieces of any size; the next scrape
// gets the change, at its own length.
TEST(MonitorMetrics, ATextBeingSentStaysAsItBeganWhateverChangesMeanwhile) {
    CItemList list;
    list.AddTail(Entry("10.0.0.1", 0, 0));
    list.AddTail(Entry("10.0.0.2", 1, 80));
    CItemList reread;
    reread.AddTail(Entry("10.0.0.9", 1, 443));
    ProbeOutcome outcome;
    outcome.attemptsUs = {120, -1, 3000};
    outcome.stats = SummariseAttempts(outcome.attemptsUs);
    const std::pair<const char*, std::function<void(cli::MonitorMetrics&)>> changes[] = {
        {"a result", [](cli::MonitorMetrics& m) { m.SetResult(1, 1, 4000); }},
        {"attempts", [&](cli::MonitorMetrics& m) { m.ObserveAttempts(0, outcome); }},
        {"a pass", [](cli::MonitorMetrics& m) { m.PassFinished(false, 1.5, 1'700'000'100); }},
        {"an alert", [](cli::MonitorMetrics& m) { m.AlertRaised("mail", "sent"); }},
        {"the period", [](cli::MonitorMetrics& m) { m.SetPeriodSeconds(30); }},
        {"the link no longer measured", [](cli::MonitorMetrics& m) { m.SetMeasuresLink(false); }},
        {"the list read again", [&](cli::MonitorMetrics& m) { m.SetEntries(reread); }},
    };
    for (const auto& [what, change] : changes) {
        cli::MonitorMetrics metrics;
        metrics.SetEntries(list);
        (void)cli::MetricsExposition::Size(metrics.Now()); // scraped once before the rest came
        metrics.SetMeasuresLink(true);
        metrics.SetResult(0, 1, 250);
        metrics.ObserveAttempts(0, outcome);
        metrics.PassFinished(true, 0.5, 1'700'000'000);
        const std::string before = metrics.Text();
        const cli::MonitorMetrics::Snapshot sending = metrics.Now();
        EXPECT_EQ(cli::MetricsExposition::Size(sending), before.size()) << what;

        change(metrics);
        const std::string after = metrics.Text();
        EXPECT_NE(after, before) << what;
        EXPECT_EQ(cli::MetricsExposition::Size(metrics.Now()), after.size()) << what;
        for (const std::size_t piece : {1, 7, 4096}) {
            cli::MetricsExposition text(sending);
            std::vector<char> buffer(piece);
            std::string read;
            for (std::size_t n; (n = text.Read(buffer.data(), piece)) > 0;)
                read.append(buffer.data(), n);
            EXPECT_EQ(read, before) << what << ", read " << piece << " bytes at a time";
        }
    }
}

// What --metrics accepts: numbers only, IPv6 in brackets, and a port that fits or none at all.
TEST(MetricsEndpoint, ListenAddressIsReadAsNumbersWithAPortThatFits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9100", "127.0.0.1:9100"},
        {":9100", "127.0.0.1:9100"},
        {"0.0.0.0:80", "0.0.0.0:80"},
        {"localhost:0", "127.0.0.1:0"},
        {"[::1]:65535", "[::1]:65535"},
        {"[::]:80", "[::]:80"},
        {"::1:80", "[::1]:80"}, // the port follows the last colon
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:99999999999999999999", ""},
        {"127.0.0.1: 80", ""},
        {"127.0.0.1:+80", ""},
        {"127.0.0.1", "127.0.0.1:7979"}, // no port: the default one
        {"127.0.0.1:", "127.0.0.1:7979"},
        {":", "127.0.0.1:7979"},
        {"[::1]", "[::1]:7979"},
        {"::1", ""},             // an IPv6 address without a port needs its brackets
        {"host.example:80", ""}, // never looked up
        {"host.example", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<cli::ListenAddress> address = cli::ParseListenAddress(text);
        std::string read;
        if (address) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address->address);
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address->address);
            read = address->HostText() + ":" +
                   std::to_string(ntohs(address->address.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port));
        }
        EXPECT_EQ(read, expected) << text;
    }
}

TEST(MetricsEndpoint, APrometheusServerScrapesItAndAnswersProbeSuccess) {
    TempDir dir;
    LoopbackPort open(LoopbackPort::Kind::listening);
    MonitorProcess monitor(dir.path(), {SaveList(dir, open.Port()), "--metrics", ":0"},
                           {{"PULSEWICK_MINUTE_MS", "1000"}});
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_NE(port, 0) << monitor.Err();

    // Bound and released at once: a port nobody uses now, for Prometheus to listen on.
    const std::uint16_t prometheusPort = LoopbackPort(LoopbackPort::Kind::closed).Port();
    std::ofstream(dir.file("prometheus.yml")) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                                 "scrape_configs:\n  - job_name: pulsewick\n    static_configs:\n"
                                                 "      - targets: ['127.0.0.1:"
                                              << port << "']\n";
    const pid_t prometheus = ::fork();
    if (prometheus == 0) {
        const int log = ::open(dir.file("prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, 1);
        ::dup2(log, 2);
        const std::string config = "--config.file=" + dir.file("prometheus.yml").string();
        const std::string storage = "--storage.tsdb.path=" + dir.file("tsdb").string();
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort);
        ::execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(prometheus, 0);

    // The first scrapes come a second or two after the server is up.
    QJsonArray result;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (result.isEmpty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(500ms);
        const auto answer =
            testsupport::HttpRequest(prometheusPort, "GET", "/api/v1/query?query=pulsewick_probe_success", 5000);
        if (answer && answer->status == 200)
            result = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                         .object()[QStringLiteral("data")]
                         .toObject()[QStringLiteral("result")]
                         .toArray();
    }
    ::kill(prometheus, SIGTERM);
    int status = 0;
    ::waitpid(prometheus, &status, 0);

    ASSERT_EQ(result.size(), 1) << testsupport::ReadFileBytes(dir.file("prometheus.log")).size();
    const QJsonObject sample = result[0].toObject();
    const QJsonObject labels = sample[QStringLiteral("metric")].toObject();
    EXPECT_EQ(labels[QStringLiteral("row")].toString(), QStringLiteral("1"));
    EXPECT_EQ(labels[QStringLiteral("address")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(labels[QStringLiteral("kind")].toString(), QStringLiteral("tcp"));
    EXPECT_EQ(labels[QStringLiteral("port")].toString(), QString::number(open.Port()));
    EXPECT_EQ(sample[QStringLiteral("value")].toArray()[1].toString(), QStringLiteral("1"));

    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(5s), 0);
}

TEST(MetricsEndpoint, KeepsServingThroughABurstGarbageAndSlowClientsWhilePassesGoOn) {
    // A thousand client sockets of our own, plus the usual ones.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 1200u);

    TempDir dir;
    LoopbackPort open(LoopbackPort::Kind::listening);
    MonitorProcess monitor(dir.path(), {SaveList(dir, open.Port()), "--metrics", "127.0.0.1:0"},
                           {{"PULSEWICK_MINUTE_MS", "500"}});
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_NE(port, 0) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor("pass 1:", 20s));

    // The burst: every connection at once; a quarter send garbage, a quarter the start of a
    // request that never ends, a quarter a request whose answer they never read, the rest nothing
    // at all. All of them stay open.
    constexpr int kBurst = 1000;
    std::vector<int> clients;
    for (int i = 0; i < kBurst; ++i)
        clients.push_back(ConnectNonBlocking(port));
    std::this_thread::sleep_for(200ms); // the handshakes complete on loopback
    constexpr char kGarbage[] = "\x16\x03\x01\x00\xff GARBAGE \r\n\r\n\0\0";
    const std::string garbage(kGarbage, sizeof kGarbage - 1); // with the NULs inside
    const std::string request = "GET /metrics HTTP/1.1\r\n\r\n";
    for (int i = 0; i < kBurst; ++i) {
        if (clients[i] >= 0 && i % 4 == 0)
            (void)::send(clients[i], garbage.data(), garbage.size(), MSG_NOSIGNAL);
        else if (clients[i] >= 0 && i % 4 == 1)
            (void)::send(clients[i], "GET /metr", 9, MSG_NOSIGNAL);
        else if (clients[i] >= 0 && i % 4 == 2)
            (void)::send(clients[i], request.data(), request.size(), MSG_NOSIGNAL);
    }
    // One client that sends far more than any request needs is cut off.
    const int flooder = ConnectNonBlocking(port);
    std::this_thread::sleep_for(100ms);
    const std::string huge = "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(64 * 1024, 'a');
    (void)::send(flooder, huge.data(), huge.size(), MSG_NOSIGNAL);

    const int passesBefore = monitor.CountLines("pass ");
    const auto answer = testsupport::HttpRequest(port, "GET", "/metrics", 15000);
    ASSERT_TRUE(answer) << "no answer while the burst connections are open";
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("pulsewick_probe_success{row=\"1\""), std::string::npos);

    // Passes go on every half second meanwhile.
    std::this_thread::sleep_for(3s);
    EXPECT_GE(monitor.CountLines("pass ") - passesBefore, 3) << monitor.Err();
    EXPECT_EQ(testsupport::ReadUntilClosed(flooder, 5000) >= 0, true); // the server closed it
    // The burst holds no more than the connection limit of the monitor's descriptors.
    const auto descriptors =
        std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(monitor.Pid()) + "/fd"),
                      std::filesystem::directory_iterator());
    EXPECT_LT(descriptors, static_cast<long>(cli::CGuardedTcpServer::kMaxConnections) + 64);
    // Pushed out for newer ones or at the end of their lifetime: none stays, whatever it did.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    int left = 0;
    for (const int fd : clients) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        left += fd >= 0 && testsupport::ReadUntilClosed(fd, std::max<int>(0, static_cast<int>(wait.count()))) < 0;
    }
    EXPECT_EQ(left, 0);

    for (const int fd : clients)
        if (fd >= 0)
            ::close(fd);
    ::close(flooder);
    EXPECT_EQ(testsupport::HttpRequest(port, "GET", "/metrics")->status, 200);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(5s), 0);
}

// A long text whose client reads nothing until a pass has ended, so that all but what the
// kernel buffers (up to 4 MB) is sent after it: every byte announced comes, and all of them from
// one moment, so no entry has had fewer attempts (early in the text) than the passes finished
// (at its end) give it.
TEST(MetricsEndpoint, ALongTextSentAcrossAPassIsWholeAndOfOneMoment) {
    TempDir dir;
    LoopbackPort closed(LoopbackPort::Kind::closed);
    constexpr std::size_t kEntries = 2500; // some 5 MB of text
    constexpr long kEchoes = 2;
    CItemList list;
    for (std::size_t i = 0; i < kEntries; ++i)
        list.AddTail(Entry("127.0.0.1", 1, closed.Port()));
    list.m_nPeriod = 1;
    const std::string path = dir.file("list.pwk").string();
    ASSERT_TRUE(SaveListFile(list, path).Succeeded());
    MonitorProcess monitor(dir.path(), {path, "--metrics", "127.0.0.1:0", "--echoes", std::to_string(kEchoes)},
                           {{"PULSEWICK_MINUTE_MS", "300"}});
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_NE(port, 0) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor("pass 1:", 30s)) << monitor.Err();

    const int fd = ConnectNonBlocking(port, 4096);
    pollfd connected{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&connected, 1, 5000), 1);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int passes = monitor.CountLines("pass ");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Within the connection's lifetime.
    for (int i = 0; i < 80 && monitor.CountLines("pass ") == passes; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(monitor.CountLines("pass "), passes) << monitor.Err();
    std::string data;
    std::size_t head = std::string::npos;
    std::size_t length = 0;
    char buffer[65536];
    for (pollfd ready{fd, POLLIN, 0};
         (head == std::string::npos || data.size() < head + length) && ::poll(&ready, 1, 5000) == 1;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
        data.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (head == std::string::npos && (head = data.find("\r\n\r\n")) != std::string::npos) {
            length = std::strtoul(data.c_str() + data.find("Content-Length: ") + 16, nullptr, 10);
            head += 4;
        }
    }
    ::close(fd);

    ASSERT_NE(head, std::string::npos) << "no answer";
    ASSERT_GT(length, 4'500'000u);
    const std::string body = data.substr(head);
    ASSERT_EQ(body.size(), length);
    EXPECT_TRUE(body.ends_with("# TYPE pulsewick_alerts_total counter\n")) << body.substr(body.size() - 200);
    const std::string passesTotal = "\npulsewick_passes_total ";
    const long passed = std::stol(body.substr(body.find(passesTotal) + passesTotal.size()));
    EXPECT_GE(passed, 1);
    const std::string attempts = "\npulsewick_probe_attempts_total{";
    std::size_t rows = 0;
    for (std::size_t at = body.find(attempts); at != std::string::npos; at = body.find(attempts, at + 1), ++rows) {
        const std::size_t value = body.find("} ", at) + 2;
        ASSERT_GE(std::stol(body.substr(value, 12)), kEchoes * passed) << body.substr(at + 1, value - at);
    }
    EXPECT_EQ(rows, kEntries);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(5s), 0);
}

// How requests arrive on a connection: in pieces, several at once, too long or malformed.
TEST(MetricsEndpoint, AnswersRequestsAsTheyArriveOnOneConnection) {
    TempDir dir;
    LoopbackPort open(LoopbackPort::Kind::listening);
    MonitorProcess monitor(dir.path(), {SaveList(dir, open.Port()), "--metrics", "127.0.0.1:0"});
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_NE(port, 0) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor("pass 1:", 20s));

    const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<int> statuses;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"split over reads", {"GE", "T /metr", "ics HTTP/1.1\r\nHo", "st: 127.0.0.1\r\n", "\r\n"}, {200}, false},
        {"pipelined", {"GET /nothing HTTP/1.1\r\n\r\n" + get + get}, {404, 200, 200}, false},
        {"the page that links to /metrics", {"GET / HTTP/1.1\r\n\r\n"}, {200}, false},
        {"a body skipped", {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /" + get}, {404, 200}, false},
        {"a body too long to take",
         {"POST / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + std::string(64 * 1024, 'x')},
         {413},
         true},
        {"keep-alive after an answer", {get, get}, {200, 200}, false},
        {"head", {"HEAD /metrics HTTP/1.1\r\n\r\n"}, {200}, false},
        {"connection close", {"GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n"}, {200}, true},
        {"HTTP/1.0", {"GET /metrics HTTP/1.0\r\n\r\n"}, {200}, true},
        {"answered, then garbage", {get + "\x16\x03\x01 GARBAGE\r\n\r\n"}, {200, 400}, true},
        {"chunked body", {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get}, {404, 200}, false},
        {"too long", {"GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(40 * 1024, 'a')}, {431}, true},
    };
    for (const Case& c : cases) {
        const Exchange exchange = Converse(port, c.chunks, c.statuses.size());
        std::vector<int> statuses;
        for (const auto& [status, bodySize] : exchange.answers) {
            statuses.push_back(status);
            // The library's own error answers carry a page.
            if (status == 200 || status == 404) {
                EXPECT_EQ(bodySize > 0, status == 200 && c.chunks.front().rfind("HEAD ", 0) != 0) << c.what;
            }
        }
        EXPECT_EQ(statuses, c.statuses) << c.what;
        EXPECT_EQ(exchange.closed, c.closed) << c.what;
    }
    EXPECT_EQ(testsupport::HttpRequest(port, "GET", "/metrics")->status, 200);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(5s), 0);
}

// Out of descriptors (a low limit, and idle connections holding the rest): the endpoint pushes
// out the connection idle the longest to take a scrape, and does not spin meanwhile.
TEST(MetricsEndpoint, AScrapeGetsThroughWhenIdleConnectionsHoldEveryDescriptor) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer builds pair ASan with UBSan, whose vptr check reads the object through a pipe
    // it cannot open in a process that has no descriptor left: every check there fails.
    GTEST_SKIP() << "UBSan's vptr check cannot run in a process without a free descriptor";
#endif
    constexpr unsigned kDescriptorLimit = 64;
    constexpr int kIdleClients = 200;
    TempDir dir;
    LoopbackPort open(LoopbackPort::Kind::listening);
    MonitorProcess monitor(dir.path(), {SaveList(dir, open.Port()), "--metrics", "127.0.0.1:0"}, {}, kDescriptorLimit);
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_NE(port, 0) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor("pass 1:", 20s)) << monitor.Err();
    // A scraper that keeps its connection outlasts the idle ones, though its last request came first.
    const int scraper = ConnectNonBlocking(port);
    const auto scrape = [scraper] {
        const std::string get = "GET /metrics HTTP/1.1\r\n\r\n";
        pollfd ready{scraper, POLLIN, 0};
        char answer[65536];
        return ::send(scraper, get.data(), get.size(), MSG_NOSIGNAL) > 0 && ::poll(&ready, 1, 5000) == 1 &&
               ::recv(scraper, answer, sizeof answer, 0) > 12 && std::string_view(answer, 12) == "HTTP/1.1 200";
    };
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(scrape());

    std::vector<int> clients;
    for (int i = 0; i < kIdleClients; ++i)
        clients.push_back(ConnectNonBlocking(port));
    std::this_thread::sleep_for(1s);
    const double before = monitor.CpuSeconds();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(monitor.CpuSeconds() - before, 0.5) << "it spins while out of descriptors";

    const auto answer = testsupport::HttpRequest(port, "GET", "/metrics", 5000);
    ASSERT_TRUE(answer) << "no scrape gets through\n" << monitor.Err();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("pulsewick_probe_success{row=\"1\""), std::string::npos);
    EXPECT_TRUE(scrape()) << "the scraper was pushed out";

    for (const int fd : clients)
        if (fd >= 0)
            ::close(fd);
    ::close(scraper);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(5s), 0);
}

// The web configuration as Prometheus meets it: each row rewrites the file (or leaves it) and
// scrapes with curl. The monitor gets its socket from systemd-socket-activate, as from a socket
// unit, and reads the file again when it changes, without a signal.
TEST(MetricsEndpoint, WebConfigurationGuardsTheEndpointAndFollowsItsFile) {
    TempDir dir;
    MakeCertificates(dir);
    const std::string users = "basic_auth_users:\n  alice: " + Bcrypt("right") + "\n";
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const std::string clientCertificates =
        tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n";
    const auto config = dir.file("web.yml");
    Replace(config, users);

    LoopbackPort open(LoopbackPort::Kind::listening);
    const std::uint16_t port = LoopbackPort(LoopbackPort::Kind::closed).Port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // The socket is passed on when the first connection comes; the sanitizers' settings with it.
    std::ofstream(dir.file("activate.sh"))
        << "#!/bin/sh\nexec systemd-socket-activate -l " << address
        << " -E ASAN_OPTIONS -E UBSAN_OPTIONS -E LSAN_OPTIONS -E TSAN_OPTIONS " << PULSEWICK_CLI << " \"$@\"\n";
    std::filesystem::permissions(dir.file("activate.sh"), std::filesystem::perms::owner_all);
    const auto start = [&] {
        return std::make_unique<MonitorProcess>(
            dir.path(), std::vector<std::string>{SaveList(dir, open.Port()), "--web-config", config.string()},
            std::map<std::string, std::string>{}, 0, dir.file("activate.sh").string());
    };
    auto monitor = start();
    // The first connection starts the monitor, which takes it over with the socket.
    std::optional<testsupport::HttpAnswer> first;
    for (auto giveUp = std::chrono::steady_clock::now() + 20s; !first && std::chrono::steady_clock::now() < giveUp;)
        if (!(first = testsupport::HttpRequest(port, "GET", "/", 15000)))
            std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(first) << monitor->Err();
    EXPECT_EQ(first->status, 401);

    const std::string http = "http://" + address + "/metrics", https = "https://" + address + "/metrics";
    const std::vector<std::string> ca = {"--cacert", dir.file("ca.crt").string()};
    const std::vector<std::string> client = {"--cert", dir.file("client.crt").string(), "--key",
                                             dir.file("client.key").string()};
    const std::vector<std::string> stranger = {"--cert", dir.file("stranger.crt").string(), "--key",
                                               dir.file("stranger.key").string()};
    const std::vector<std::string> server = {"--cert", dir.file("serveronly.crt").string(), "--key",
                                             dir.file("serveronly.key").string()};
    const std::vector<std::string> right = {"-u", "alice:right"};
    const auto cat = [&](const char* name) { return RunProgram(dir, {"/bin/cat", dir.file(name).string()}).out; };
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // written before the scrape, in order
        std::vector<std::vector<std::string>> curl;
        std::string url;
        int status;           // 0: no HTTP answer at all
        bool restart = false; // the monitor is started again (with the file written) before the scrape
    };
    const std::string costly = "basic_auth_users:\n  alice: $2y$32$" + Bcrypt("right").substr(7) + "\n";
    const std::string web = "web.yml", renewed = "tls_server_config:\n  cert_file: new.crt\n  key_file: new.key\n"
                                                 "  client_auth_type: RequireClientCert\n  client_ca_file: ca.crt\n";
    const std::vector<Row> rows = {
        {"TLS off, the right password", {}, {right}, http, 200},
        {"TLS off, a wrong password", {}, {{"-u", "alice:wrong"}}, http, 401},
        {"TLS off, an unknown user", {}, {{"-u", "mallory:right"}}, http, 401},
        {"TLS off, no password", {}, {}, http, 401},
        {"TLS off, 'basic' in lower case", {}, {{"-H", "Authorization: basic YWxpY2U6cmlnaHQ="}}, http, 200},
        {"TLS off, a NUL byte after it", {}, {{"-H", "Authorization: Basic YWxpY2U6cmlnaHQAeHl6"}}, http, 401},
        {"turning TLS on takes a restart", {{web, tls + users}}, {right}, http, 200},
        {"TLS on, the right password", {}, {ca, right}, https, 200, true},
        {"TLS on, a wrong password", {}, {ca, {"-u", "alice:wrong"}}, https, 401},
        {"TLS on, plain HTTP", {}, {right}, http, 0},
        {"client certificate required and given", {{web, clientCertificates}}, {ca, client}, https, 200},
        {"client certificate required and missing", {}, {ca}, https, 0},
        {"client certificate of another CA", {}, {ca, stranger}, https, 0},
        {"a server's certificate of the client CA", {}, {ca, server}, https, 0},
        {"a bad file keeps the last", {{web, clientCertificates + "  min_version: TLS99\n"}}, {ca, client}, https, 200},
        {"and still refuses a client without a certificate", {}, {ca}, https, 0},
        {"so does an empty file", {{web, ""}}, {ca, client}, https, 200},
        {"or a FIFO", {{web, "FIFO"}}, {ca, client}, https, 200},
        {"or a bcrypt cost of 32", {{web, clientCertificates + costly}}, {ca, client}, https, 200},
        {"and turning TLS off", {{web, users}}, {right}, http, 0},
        {"a file naming a certificate not there yet", {{web, renewed}}, {ca, stranger}, https, 0},
        {"taken once it is",
         {{"new.crt", cat("client.crt")}, {"new.key", cat("client.key")}},
         {ca, stranger},
         https,
         200},
    };
    for (const Row& row : rows) {
        for (const auto& [name, text] : row.files)
            if (text != "FIFO")
                Replace(dir.file(name), text);
            else if (std::filesystem::remove(config); ::mkfifo(config.c_str(), 0600) != 0)
                FAIL() << "no FIFO";
        if (row.restart) {
            monitor->Signal(SIGTERM);
            EXPECT_EQ(monitor->Wait(10s), 0) << row.what;
            monitor = start();
            ASSERT_TRUE(monitor->WaitFor("Listening on ", 10s)); // systemd-socket-activate's
        }
        std::vector<std::string> curl = {"/usr/bin/curl", "-s",         "-o", "/dev/null", "-w",
                                         "%{http_code}",  "--max-time", "20"};
        for (const auto& options : row.curl)
            curl.insert(curl.end(), options.begin(), options.end());
        curl.push_back(row.url);
        EXPECT_EQ(std::atoi(RunProgram(dir, curl).out.c_str()), row.status) << row.what << "\n" << monitor->Err();
    }
    EXPECT_EQ(monitor->CountLines("web configuration: reloaded "), 2) << monitor->Err();
    for (const std::string kept : {"tls_server_config: min_version TLS99", "the file is empty", "not a regular file",
                                   "line 7: basic_auth_users: the bcrypt cost of alice is 32, not between 4 and 31",
                                   "it turns TLS off, which takes a restart"})
        EXPECT_EQ(monitor->CountLines("web configuration: kept the last good one, " + config.string() + ": " + kept), 1)
            << monitor->Err();
    monitor->Signal(SIGTERM);
    EXPECT_EQ(monitor->Wait(10s), 0);

    // At the start a bad file is an error that names it, before anything is served.
    Replace(config, "tls_server_config:\n  cert_file: server.crt\n  keyfile: server.key\n");
    MonitorProcess refused(dir.path(),
                           {SaveList(dir, open.Port()), "--metrics", "127.0.0.1:0", "--web-config", config.string()});
    EXPECT_EQ(refused.Wait(20s), 3);
    EXPECT_NE(refused.Err().find("cannot use the web configuration " + config.string() +
                                 ": line 3: tls_server_config: unknown key keyfile"),
              std::string::npos)
        << refused.Err();
}

// Guesses from one address, many at a time and without end, keep neither another address's
// scraper out nor start a thread each.
TEST(MetricsEndpoint, AFloodOfWrongPasswordsLeavesRoomForOtherPeers) {
    TempDir dir;
    LoopbackPort open(LoopbackPort::Kind::listening);
    const auto config = dir.file("web.yml");
    // Hashes of a real cost, so that checks wait for the thread.
    Replace(config, "basic_auth_users:\n  alice: " + Bcrypt("right", 10) + "\n  bob: " + Bcrypt("right", 10) + "\n");
    MonitorProcess monitor(dir.path(),
                           {SaveList(dir, open.Port()), "--metrics", "127.0.0.1:0", "--web-config", config.string()});
    const std::uint16_t port = monitor.MetricsPort(20s);
    ASSERT_TRUE(port != 0 && monitor.WaitFor("pass 1:", 20s)) << monitor.Err();
    const auto threads = [task = "/proc/" + std::to_string(monitor.Pid()) + "/task"] {
        return std::set<std::filesystem::path>(std::filesystem::directory_iterator(task), {});
    };
    const auto before = threads();
    // Each guess asks again as soon as it is answered, on a connection kept open.
    std::atomic<bool> stop = false;
    std::vector<std::thread> flood;
    for (int i = 0; i < 24; ++i)
        flood.emplace_back([&] {
            const std::string guess = "GET /metrics HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n";
            char answer[4096];
            for (int fd = -1; !stop; fd = fd < 0 ? ConnectNonBlocking(port) : fd) {
                pollfd ready{fd, POLLIN, 0};
                if (::send(fd, guess.data(), guess.size(), MSG_NOSIGNAL) < 0 || ::poll(&ready, 1, 2000) != 1 ||
                    ::recv(fd, answer, sizeof answer, 0) <= 0)
                    fd = (::close(fd), -1);
            }
        });
    std::this_thread::sleep_for(500ms);
    auto during = before;
    for (const char* user : {"alice:right", "bob:right"}) {
        EXPECT_EQ(RunProgram(dir, {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface",
                                   "127.0.0.2", "-u", user, "http://127.0.0.1:" + std::to_string(port) + "/metrics"})
                      .out,
                  "200")
            << user;
        during.merge(threads());
    }
    stop = true;
    for (std::thread& thread : flood)
        thread.join();
    EXPECT_EQ(during, before);
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(10s), 0);
}
