/*
 * Advertises services through a shared folder: one JSON file per advertisement, in a subfolder per
 * service type. Looking up a type reads its subfolder and drops records whose process is gone.
 * Advertising, updating and cancelling change a file first and then tell the observers registered
 * in this process. A browser rescans on its owner's queue when told so, and also on a timer,
 * because changes made by other processes reach it only through the folder. It reports a result
 * list only when it differs from the last one.
 */
#include "platform/network/service_registry.hpp"

#include "core/atomic_file.hpp"
#include "core/kavri_error.hpp"
#include "core/regular_file.hpp"
#include "core/uuid_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string computerName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // name was cut short.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Mac";
    return name;
}

// A folder this user made and owns, reached without a symbolic link: nobody else can put files
// where the advertisements are written. Created 0700 when missing.
bool ownFolder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // The outcome of mkdir is ignored, since it also fails when the folder exists; what lstat
    // finds at the path decides.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// The value as an integer from `minimum` to `maximum`, or none. A floating value is never
// converted: a huge one would not fit.
std::optional<std::int64_t> integerIn(const Json& value, std::int64_t minimum, std::int64_t maximum) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // The upper bound is checked first, so the cast to a signed number cannot overflow. For a
        // port, 70000 stops at the first test and 0 at the second.
        if (number > static_cast<std::uint64_t>(maximum) || static_cast<std::int64_t>(number) < minimum) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_number_integer()) return std::nullopt;
    auto number = value.get<std::int64_t>();
    if (number < minimum || number > maximum) return std::nullopt;
    return number;
}

bool processAlive(std::int64_t pid) {
    // To kill, zero and negative numbers mean process groups, not one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string encode(const ServiceRecord& record) {
    Json json = {{"name", record.name},
                 {"type", record.type},
                 {"host", record.endpoint.host},
                 {"port", record.endpoint.port},
                 {"txt", record.txt},
                 {"pid", static_cast<long>(getpid())}};
    // dump() throws on text that is not valid UTF-8; both callers catch that and report a failed
    // advertisement or update.
    return json.dump();
}

std::optional<ServiceRecord> decode(const std::string& bytes, const std::string& type) {
    // With exceptions turned off, malformed input gives a discarded value, which is not an object
    // and so is refused on the next line.
    auto json = Json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    try {
        // A missing key makes at() throw, and a wrongly typed text makes get() throw; both end in
        // the catch below, so one bad file yields no record rather than an error.
        auto pid = integerIn(json.at("pid"), 1, std::numeric_limits<pid_t>::max());
        auto port = integerIn(json.at("port"), 1, 65535);
        if (!pid || !port || !processAlive(*pid)) return std::nullopt;
        ServiceRecord record;
        record.name = json.at("name").get<std::string>();
        record.type = json.at("type").get<std::string>();
        record.endpoint.host = json.at("host").get<std::string>();
        // A record must name the type it was looked up under, whichever folder its file lies in.
        if (record.type != type) return std::nullopt;
        record.endpoint.port = static_cast<std::uint16_t>(*port);
        for (const auto& [key, value] : json.at("txt").items()) record.txt[key] = value.get<std::string>();
        return record;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<ServiceRegistry> ServiceRegistry::shared() {
    // The environment is read on the first call only; later changes to the variable have no
    // effect. An empty value counts as unset. By default user 501 gets a folder named
    // kavri-services-501, so users do not share one.
    static const std::shared_ptr<ServiceRegistry> registry = [] {
        const char* named = std::getenv("KAVRI_SERVICE_REGISTRY");
        fs::path folder = named && *named
                              ? fs::path(named)
                              : fs::temp_directory_path() / ("kavri-services-" + std::to_string(::geteuid()));
        return inFolder(folder);
    }();
    return registry;
}

std::shared_ptr<ServiceRegistry> ServiceRegistry::inFolder(fs::path folder) {
    // The registry has to be owned by a shared_ptr, because advertise() calls shared_from_this().
    return std::shared_ptr<ServiceRegistry>(new ServiceRegistry(std::move(folder)));
}

bool ServiceRegistry::isValidType(const std::string& type) {
    // "_name._tcp": the name is a DNS label of letters, digits and hyphens, so it is also a safe
    // folder name.
    auto dot = type.find('.');
    // `dot` is also the length of the underscore plus the name, so 2 to 16 allows names of 1 to 15
    // characters: "_http._tcp" has its dot at 5, a name of 4.
    if (dot == std::string::npos || dot < 2 || dot > 16 || type[0] != '_') return false;
    auto suffix = type.substr(dot);
    // The suffix runs from the first dot to the end, so "_http._tcp.local" is refused.
    if (suffix != "._tcp" && suffix != "._udp") return false;
    return std::all_of(type.begin() + 1, type.begin() + static_cast<std::ptrdiff_t>(dot), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::unique_ptr<ServiceRegistry::Advertisement> ServiceRegistry::advertise(const std::string& type,
                                                                           const std::string& name,
                                                                           const NetworkEndpoint& endpoint,
                                                                           const ServiceRecord::Txt& txt) {
    if (!isValidType(type)) throw KavriError::invalid("Invalid service type");
    ServiceRecord record{name.empty() ? computerName() : name, type, endpoint, txt};
    // A random file name lets several advertisements share a service name without overwriting each
    // other.
    fs::path file = folder_ / type / (uuidLowerText(randomUuid()) + ".json");
    try {
        std::error_code ignored;
        fs::create_directories(folder_, ignored);
        // The outer folder is checked first: the mkdir for the type folder makes one level only
        // and needs its parent.
        if (!ownFolder(folder_) || !ownFolder(file.parent_path())) throw KavriError::invalid("Service advertisement failed");
        std::string bytes = encode(record);
        // lookup() reads with this same limit, so a larger record is refused before it is written.
        if (bytes.size() > maximumRecordBytes) throw KavriError::invalid("Service advertisement failed");
        writeFileAtomically(file, bytes, 0644);
    } catch (const std::exception&) {
        throw KavriError::invalid("Service advertisement failed");
    }
    std::unique_ptr<Advertisement> made(new Advertisement(shared_from_this(), file, std::move(record)));
    // Told only once the file is in place, so an observer that looks the type up can find it.
    changed();
    return made;
}

std::vector<ServiceRecord> ServiceRegistry::lookup(const std::string& type) const {
    std::vector<std::pair<std::string, ServiceRecord>> found;
    if (!isValidType(type)) return {};
    std::error_code error;
    // A missing or unreadable folder sets `error` and ends the loop; the caller gets the records
    // found so far, possibly none.
    for (fs::directory_iterator entry(folder_ / type, error), end; !error && entry != end; entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() != ".json") continue;
        auto read = readRegularFile(path, maximumRecordBytes);
        if (read.status != RegularFileRead::Status::read) continue;
        if (auto record = decode(read.bytes, type)) found.emplace_back(path.filename().string(), std::move(*record));
    }
    // Directory order is unspecified. Sorting by file name gives an unchanged folder the same list
    // each time, which the browser's comparison relies on.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ServiceRecord> records;
    for (auto& [file, record] : found) records.push_back(std::move(record));
    return records;
}

std::shared_ptr<void> ServiceRegistry::observe(Observer observer) {
    auto held = std::make_shared<Observer>(std::move(observer));
    std::lock_guard guard(lock_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    // Only a weak reference is kept: the returned handle is the registration, and dropping it ends
    // it. Expired entries are swept out by the next observe().
    observers_.push_back(held);
    return held;
}

void ServiceRegistry::changed() {
    std::vector<std::shared_ptr<Observer>> live;
    {
        std::lock_guard guard(lock_);
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) live.push_back(observer);
    }
    // Observers run on the caller's thread with the lock released, so one may call observe()
    // without deadlock. Holding them in `live` keeps each alive through its call, even if its
    // handle is dropped meanwhile.
    for (const auto& observer : live) (*observer)();
}

ServiceRegistry::Advertisement::Advertisement(std::shared_ptr<ServiceRegistry> registry, fs::path file,
                                              ServiceRecord record)
    : registry_(std::move(registry)), file_(std::move(file)), record_(std::move(record)) {}

ServiceRegistry::Advertisement::~Advertisement() { cancel(); }

bool ServiceRegistry::Advertisement::update(const ServiceRecord::Txt& txt) {
    if (cancelled_) return false;
    ServiceRecord next = record_;
    next.txt = txt;
    try {
        std::string bytes = encode(next);
        if (bytes.size() > maximumRecordBytes) return false;
        writeFileAtomically(file_, bytes, 0644);
    } catch (const std::exception&) {
        return false;
    }
    // Replaced only after the write succeeded, so a failed update leaves the old record as the
    // base for the next one.
    record_ = std::move(next);
    registry_->changed();
    return true;
}

void ServiceRegistry::Advertisement::cancel() {
    // The first call alone removes the file and notifies, so the destructor does nothing after an
    // explicit cancel().
    if (std::exchange(cancelled_, true)) return;
    std::error_code ignored;
    fs::remove(file_, ignored);
    registry_->changed();
}

std::shared_ptr<ServiceBrowser> ServiceBrowser::make(std::shared_ptr<ServiceRegistry> registry, std::string type) {
    return std::shared_ptr<ServiceBrowser>(new ServiceBrowser(std::move(registry), std::move(type)));
}

// Setting a handler delivers nothing by itself; one set after the first scan hears only of the
// next change.
void ServiceBrowser::setResultsHandler(ResultsHandler handler) { handler_ = std::move(handler); }

void ServiceBrowser::start(std::shared_ptr<Queue> queue) {
    if (started_ || !queue) return;
    started_ = true;
    queue_ = std::move(queue);
    // The callbacks hold the browser weakly, so neither the registry nor the timer keeps it alive.
    std::weak_ptr<ServiceBrowser> weak = weak_from_this();
    std::weak_ptr<Queue> weakQueue = queue_;
    // An observer may be told from any thread; the rescan itself runs on the owner's queue.
    observation_ = registry_->observe([weak, weakQueue] {
        if (auto queue = weakQueue.lock())
            queue->post([weak] {
                if (auto self = weak.lock()) self->rescan();
            });
    });
    timer_ = queue_->every(rescanInterval, [weak] {
        if (auto self = weak.lock()) self->rescan();
    });
    // The first scan is posted after the observer is registered, so a change in between triggers a
    // rescan rather than being missed.
    queue_->post([weak] {
        if (auto self = weak.lock()) self->rescan();
    });
}

void ServiceBrowser::cancel() {
    // Rescans already posted to the queue may still run; this flag makes them return early.
    cancelled_ = true;
    observation_.reset();
    if (timer_) timer_->cancel();
    timer_.reset();
    handler_ = nullptr;
}

void ServiceBrowser::rescan() {
    if (cancelled_) return;
    auto results = registry_->lookup(type_);
    // `last_` is unset before the first scan, so the first result is delivered even when it is
    // empty.
    if (last_ && *last_ == results) return;
    last_ = results;
    // A copy is called because the handler may call cancel() or set another handler, which would
    // otherwise destroy the function while it runs.
    auto handler = handler_;
    if (handler) handler(results);
}

}  // namespace kavri
