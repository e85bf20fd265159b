// Import throughput and peak memory per format for 1, 8 and 16 MiB documents, beside the floor
// (the same bytes through inflate and expat alone, or a bare UTF-8 pass for plain text) and
// beside the command-line converters docx2txt, xlsx2csv and pdftotext.
//
// Each size of each format is measured in a process of its own (this program re-run with
// --job=measure), so that no run inherits the heap or the caches of another. There the import and
// its floor take turns, round after round, and the table gives the medians: the time of one
// import, of one floor pass, and the ratio of the two beside the goal of 1.3x. CPU time counts
// this process and the PDF helper; it holds better than wall time on a loaded machine.
//
// Throughput counts the nominal document size (the text of TXT and CSV, the uncompressed XML
// of DOCX and XLSX, the PDF file); for the converters the wall time of one process. Peak memory:
// the peak resident size of a child process doing exactly one job (this program re-run with
// --job=import or --job=floor, or the converter), so all columns are measured alike.
//
// --formats=csv,xlsx limits the formats. For a profiler: --write-documents=DIR writes the
// documents, and --job=import DIR/doc16.csv (or --job=floor) runs one import of one of them;
// --job=import FILE N runs N, so that the difference between N and 1 leaves out what is set up
// once (the character tables, the program's start).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Documents/DocumentArchive.h"
#include "Core/Documents/DocumentContextImporter.h"
#include "Core/Foundation/Text.h"
#include "Fixtures/MinimalPdf.h"
#include "Fixtures/ZipBuilder.h"
#include "bench/support/RunBenchmarks.h"

extern char** environ;

using namespace penwise;
namespace fs = std::filesystem;

namespace {

const DocumentImportLimits benchLimits(64 << 20, 64 << 20, 8192, 8'000'000, 100'000);
// PDFs are read by the helper program the build made.
const PdfTextReader benchPdfReader{.helper = PENWISE_PDF_TEXT_HELPER};
const std::vector<std::string> formats = {"txt", "csv", "docx", "xlsx", "pdf"};
const std::vector<int> sizes = {1, 8, 16};

// Words of three scripts, mostly Chinese, so that a 16 MiB text stays under the import's cap
// of 8 million scalars.
const char* const words[] = {"客户服务中心", "在十四天内",   "价格表和订单", "联系我们吧",   "发货时间表",
                             "产品说明书",   "服务条款内容", "退款政策说明", "配送范围城市", "支付方式选择",
                             "会员积分规则", "售后服务热线", "库存查询系统", "优惠活动通知", "Доставка",
                             "бесплатно",    "delivery",     "payment"};
constexpr std::size_t wordCount = sizeof words / sizeof *words;

std::string sentence(std::size_t seed, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += ' ';
        s += words[(seed * 7 + static_cast<std::size_t>(i) * 13 + (seed >> 3)) % wordCount];
    }
    return s;
}

std::string xmlEscape(const std::string& s) { return s; }  // the words need no escaping

std::string makeTxt(std::size_t bytes) {
    std::string out;
    for (std::size_t n = 0; out.size() < bytes; ++n) out += sentence(n, 60) + "\n";
    return out;
}

std::string makeCsv(std::size_t bytes) {
    std::string out = "Item,Text\n";
    for (std::size_t n = 0; out.size() < bytes; ++n) out += sentence(n, 2) + "," + sentence(n + 1, 40) + "\n";
    return out;
}

std::string makeDocx(std::size_t bytes) {
    std::string body;
    for (std::size_t n = 0; body.size() < bytes; ++n)
        body +=
            R"(<w:p><w:pPr><w:pStyle w:val="Normal"/><w:spacing w:after="120"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:sz w:val="22"/></w:rPr><w:t xml:space="preserve">)" +
            xmlEscape(sentence(n, 8)) + "</w:t></w:r></w:p>\n";
    testing::ZipBuilder zip;
    zip.add(
        "[Content_Types].xml",
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    zip.add(
        "_rels/.rels",
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    zip.add(
        "word/document.xml",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
            body + "</w:body></w:document>");
    return zip.build();
}

std::string makeXlsx(std::size_t bytes) {
    std::vector<std::string> shared;
    for (std::size_t i = 0; i < 4000; ++i) shared.push_back(sentence(i, 1 + static_cast<int>(i % 3)));
    std::map<std::string, std::string> sheets;
    std::size_t total = 0, n = 0;
    for (int s = 1; total < bytes; ++s) {
        std::string data;
        for (int r = 1; r <= 40'000 && total + data.size() < bytes; ++r, ++n) {
            const std::string row = std::to_string(r);
            data += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>" + std::to_string(n % shared.size()) +
                    "</v></c><c r=\"B" + row + "\" t=\"s\"><v>" + std::to_string((n * 7) % shared.size()) +
                    "</v></c><c r=\"C" + row + "\"><v>" + std::to_string(n % 977) + ".5</v></c><c r=\"D" + row +
                    "\" t=\"inlineStr\"><is><t>" + sentence(n, 1) + "</t></is></c></row>";
        }
        total += data.size();
        sheets["sheet" + std::to_string(s)] = std::move(data);
    }
    std::string workbook =
        R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::string types =
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
    testing::ZipBuilder zip;
    int index = 1;
    for (const auto& [name, data] : sheets) {
        const std::string id = std::to_string(index++);
        workbook += "<sheet name=\"" + name + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        rels +=
            "<Relationship Id=\"rId" + id +
            R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/)" +
            name + ".xml\"/>";
        types += "<Override PartName=\"/xl/worksheets/" + name +
                 R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
        zip.add(
            "xl/worksheets/" + name + ".xml",
            R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="0"></row>)" +
                std::string(
                    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Product</t></is></c><c r=\"B1\" "
                    "t=\"inlineStr\"><is><t>Note</t></is></c><c r=\"C1\" t=\"inlineStr\"><is><t>Price</t></is></c><c "
                    "r=\"D1\" t=\"inlineStr\"><is><t>Region</t></is></c></row>") +
                data + "</sheetData></worksheet>");
    }
    const std::string sheetCount = std::to_string(sheets.size() + 1);
    rels +=
        "<Relationship Id=\"rId" + sheetCount +
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    std::string sst = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (const auto& s : shared) sst += "<si><t>" + s + "</t></si>";
    sst += "</sst>";
    zip.add("[Content_Types].xml", types + "</Types>");
    zip.add(
        "_rels/.rels",
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    zip.add("xl/workbook.xml", workbook + "</sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", rels);
    zip.add("xl/sharedStrings.xml", sst);
    return zip.build();
}

// Pages of words placed one by one, as many PDF writers do; Latin text in a standard font.
std::string makePdf(std::size_t bytes) {
    const int pages = std::max<int>(1, static_cast<int>(bytes / 17'500));
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    const char* latin[] = {"delivery", "payment", "support", "invoice", "refund", "within", "days", "order"};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        std::string content = "BT /F1 9 Tf\n";
        for (int line = 0; line < 50; ++line)
            for (int w = 0; w < 10; ++w)
                content += "1 0 0 1 " + std::to_string(20 + w * 55) + " " + std::to_string(800 - line * 15) + " Tm (" +
                           latin[(p + line * 3 + w) % 8] + ") Tj\n";
        content += "ET";
        const int pageObject = static_cast<int>(objects.size()) + 1;
        kids += std::to_string(pageObject) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
            std::to_string(pageObject + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return penwise::testing::assemblePdf(objects);
}

const fs::path& folder() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("penwise-bench-documents-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

// One bulk read, as the importer reads a file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data(fs::file_size(path), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

fs::path document(const std::string& format, int mib, const fs::path& in = folder()) {
    const fs::path path = in / ("doc" + std::to_string(mib) + "." + format);
    if (!fs::exists(path)) {
        const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
        std::string data = format == "txt"    ? makeTxt(bytes)
                           : format == "csv"  ? makeCsv(bytes)
                           : format == "docx" ? makeDocx(bytes)
                           : format == "xlsx" ? makeXlsx(bytes)
                                              : makePdf(bytes);
        std::ofstream(path, std::ios::binary) << data;
    }
    return path;
}

// The floor: what any reader must do at least with these bytes. For TXT and CSV that is a
// read, one UTF-8 validation pass and a count of the scalars; nothing is split or copied.
// For DOCX and XLSX: the read, inflating and checking every XML part, and expat over it with
// no handlers.
bool floorPass(const std::string& format, std::string data) {
    if (format == "txt" || format == "csv") return text::isValidUtf8(data) && text::scalarCount(data) > 0;
    auto archive = DocumentArchive::open(std::move(data), benchLimits);
    if (!archive) return false;
    for (const auto& [key, entry] : archive->entries()) {
        if (!entry.name.ends_with(".xml")) continue;
        auto part = archive->data(entry.name);
        if (!part || !*part) return false;
        // In one call, as the importer feeds expat.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        const std::string_view bytes = **part;
        const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!ok) return false;
    }
    return true;
}

// The peak resident size of this process, which exec started afresh.
double ownPeakMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct ChildRun {
    bool ok;
    double seconds;
    double peakMiB;
};

ChildRun runChild(std::vector<std::string> arguments, const fs::path& output = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {false, 0, 0};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds, usage.ru_maxrss / 1024.0};
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs one job in a fresh process, which reports its own peak resident size.
double jobPeak(const std::string& kind, const fs::path& path) {
    const fs::path report = folder() / "peak.txt";
    if (!runChild({self(), "--job=" + kind, path.string()}, report).ok) return -1;
    std::ifstream in(report);
    double peak = -1;
    in >> peak;
    return peak;
}

double mibOf(const fs::path& path) { return static_cast<double>(fs::file_size(path)) / (1 << 20); }

bool importOnce(const fs::path& path) {
    return DocumentContextImporter(benchLimits, std::make_shared<SystemClock>(), benchPdfReader)
        .importFile(path)
        .has_value();
}

// CPU time of this process and of its reaped children (the PDF helper), in seconds.
double cpuSeconds() {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

struct Timing {
    double cpu = 0, wall = 0;
};

template <class Pass>
Timing timed(Pass&& pass) {
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!pass()) return {-1, -1};
    return {cpuSeconds() - cpu, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One format at one size, in this process alone: a warm-up of each, then the import and the
// floor in turns, at least 5 rounds (3 of a PDF) and until 2 s have passed (at most 40). Prints the medians of
// the import's and the floor's times and of the ratio of each round (CPU, then wall).
int measure(const fs::path& path) {
    const std::string format = path.extension().string().substr(1);
    const bool hasFloor = format != "pdf";
    auto floorOnce = [&] { return floorPass(format, readFile(path)); };
    if (!importOnce(path) || (hasFloor && !floorOnce())) return 1;
    std::vector<double> importCpu, importWall, floorCpu, floorWall, ratioCpu, ratioWall;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 40; ++round) {
        if (round >= (hasFloor ? 5 : 3) && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) break;
        const Timing import = timed([&] { return importOnce(path); });
        if (import.cpu < 0) return 1;
        importCpu.push_back(import.cpu);
        importWall.push_back(import.wall);
        if (!hasFloor) continue;
        const Timing floor = timed(floorOnce);
        if (floor.cpu < 0) return 1;
        floorCpu.push_back(floor.cpu);
        floorWall.push_back(floor.wall);
        ratioCpu.push_back(floor.cpu > 0 ? import.cpu / floor.cpu : -1);
        ratioWall.push_back(import.wall / floor.wall);
    }
    std::cout << importCpu.size() << " " << median(importCpu) << " " << median(importWall) << " " << median(floorCpu)
              << " " << median(floorWall) << " " << median(ratioCpu) << " " << median(ratioWall) << "\n";
    return 0;
}

constexpr double ratioGoal = 1.3;

// The table of every format and size, each measured by a child of its own. False when a row failed.
bool printTable(const std::vector<std::string>& chosen) {
    bool allMeasured = true;
    std::printf("Import beside its floor, each size in a process of its own (medians; CPU time, wall in brackets)\n");
    std::printf("%-6s %4s %6s %18s %10s %18s %10s %20s %6s %-5s %9s %9s %9s\n", "format", "MiB", "rounds", "import ms",
                "MB/s", "floor ms", "MB/s", "ratio", "goal", "", "peak MiB", "floor MiB", "file MiB");
    for (const std::string& format : chosen) {
        for (int mib : sizes) {
            const fs::path path = document(format, mib);
            const fs::path report = folder() / "measure.txt";
            const bool ok = runChild({self(), "--job=measure", path.string()}, report).ok;
            std::ifstream in(report);
            double rounds = 0, importCpu = -1, importWall = -1, floorCpu = -1, floorWall = -1, ratioCpu = -1,
                   ratioWall = -1;
            in >> rounds >> importCpu >> importWall >> floorCpu >> floorWall >> ratioCpu >> ratioWall;
            if (!ok || !in) {
                std::printf("%-6s %4d  failed\n", format.c_str(), mib);
                allMeasured = false;
                continue;
            }
            const double megabytes = static_cast<double>(mib) * (1 << 20) / 1e6;
            auto pair = [](double cpu, double wall) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f (%.1f)", cpu * 1e3, wall * 1e3);
                return std::string(text);
            };
            const bool hasFloor = format != "pdf";
            char ratio[32] = "-";
            if (hasFloor) std::snprintf(ratio, sizeof ratio, "%.2fx (%.2fx)", ratioCpu, ratioWall);
            char goal[16] = "-";
            if (hasFloor) std::snprintf(goal, sizeof goal, "%.1fx", ratioGoal);
            std::printf("%-6s %4d %6.0f %18s %10.1f %18s %10s %20s %6s %-5s %9.1f %9s %9.2f\n", format.c_str(), mib,
                        rounds, pair(importCpu, importWall).c_str(), megabytes / importCpu,
                        hasFloor ? pair(floorCpu, floorWall).c_str() : "-",
                        hasFloor ? std::to_string(static_cast<int>(megabytes / floorCpu)).c_str() : "-", ratio, goal,
                        !hasFloor               ? ""
                        : ratioCpu <= ratioGoal ? "ok"
                                                : "over",
                        jobPeak("import", path),
                        hasFloor ? std::to_string(static_cast<int>(jobPeak("floor", path))).c_str() : "-", mibOf(path));
            std::fflush(stdout);
        }
    }
    return allMeasured;
}

void Tool(benchmark::State& state, std::string format) {
    const fs::path path = document(format, static_cast<int>(state.range(0)));
    std::vector<std::string> command;
    if (format == "docx") command = {"docx2txt", path.string(), "-"};
    if (format == "xlsx") command = {"xlsx2csv", "-a", path.string(), (folder() / "xlsx2csv-out").string()};
    if (format == "pdf") command = {"pdftotext", path.string(), "-"};
    for (auto _ : state) {
        const ChildRun run = runChild(command);
        if (!run.ok) {
            state.SkipWithError((command[0] + " failed (is it installed?)").c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (state.range(0) << 20));
    // Through a fresh launcher, so that this program's own memory is not counted.
    std::vector<std::string> launch = {self(), "--job=spawn"};
    launch.insert(launch.end(), command.begin(), command.end());
    const fs::path report = folder() / "peak.txt";
    runChild(launch, report);
    std::ifstream in(report);
    double peak = -1;
    in >> peak;
    state.counters["peak_MiB"] = peak;
}

// One job in a child process, for its peak resident size.
int job(const std::string& kind, const fs::path& path, int times) {
    const std::string format = path.extension().string().substr(1);
    bool ok = true;
    for (int i = 0; i < times && ok; ++i) ok = kind == "import" ? importOnce(path) : floorPass(format, readFile(path));
    // A PDF is read in a child process: its peak counts too (added, as an upper bound).
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::cout << ownPeakMiB() + static_cast<double>(children.ru_maxrss) / 1024.0 << "\n";
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--job=spawn") == 0) {
        const ChildRun run = runChild(std::vector<std::string>(argv + 2, argv + argc));
        std::cout << run.peakMiB << "\n";
        return run.ok ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--job=measure") == 0) return measure(argv[2]);
    if ((argc == 3 || argc == 4) && std::strncmp(argv[1], "--job=", 6) == 0)
        return job(argv[1] + 6, argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
    // Leaves the documents in a folder, for a profiler run of one job on them.
    if (argc == 2 && std::strncmp(argv[1], "--write-documents=", 18) == 0) {
        const fs::path out = argv[1] + 18;
        fs::create_directories(out);
        for (const std::string& format : formats)
            for (int mib : sizes) std::cout << document(format, mib, out).string() << "\n";
        return 0;
    }
    std::vector<std::string> chosen = formats;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--formats=", 10) != 0) continue;
        chosen.clear();
        std::stringstream list(argv[i] + 10);
        for (std::string format; std::getline(list, format, ',');) chosen.push_back(format);
        std::copy(argv + i + 1, argv + argc + 1, argv + i);  // not a flag of the benchmark library
        --argc;
        break;
    }
    const bool tableMeasured = printTable(chosen);
    for (const std::string& format : chosen)
        if (format == "docx" || format == "xlsx" || format == "pdf")
            benchmark::RegisterBenchmark(("Tool/" + format).c_str(), Tool, format)
                ->Arg(1)
                ->Arg(8)
                ->Arg(16)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    const int status = penwise::bench::runBenchmarks(argc, argv);
    fs::remove_all(folder());
    if (!tableMeasured) std::fprintf(stderr, "a row of the table failed\n");
    return tableMeasured ? status : 1;
}
