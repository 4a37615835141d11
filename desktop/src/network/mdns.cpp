/*
 * Publishes services and browses for them through one Avahi client, whose callbacks share a single
 * State with the callers' threads. A browse event enters at on_browse, which tracks where each
 * service is seen and starts a resolver per sighting; on_resolve then adds the TXT, and both push
 * into the channel whose receiver browse() handed out. A registration lives exactly as long as its
 * entry group stays in the groups map. Avahi objects must be freed before the client, and the
 * client before the poll.
 */
#include "network/mdns.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vantle::network::mdns {

namespace {

template <class T, auto Free> using Handle = base::UniquePtr<T, Free>;

using Poll = Handle<AvahiThreadedPoll, avahi_threaded_poll_free>;
using Client = Handle<AvahiClient, avahi_client_free>;
using Browser = Handle<AvahiServiceBrowser, avahi_service_browser_free>;
using Resolver = Handle<AvahiServiceResolver, avahi_service_resolver_free>;
using Group = Handle<AvahiEntryGroup, avahi_entry_group_free>;

// avahi_free takes any pointer; this one frees the texts the library hands over.
void free_text(char* text) {
    avahi_free(text);
}

// "_type._proto.domain." split into "_type._proto" and "domain", as the library takes them.
std::pair<std::string, std::string> split_service_type(std::string_view service_type) {
    // "_http._tcp.local." loses its last dot, then splits at the second dot, index 10, into
    // "_http._tcp" and "local". With fewer than two dots left, as in "_http._tcp", the whole text
    // is the type and the domain is "local".
    if (service_type.ends_with('.'))
        service_type.remove_suffix(1);
    size_t first = service_type.find('.');
    size_t second = first == std::string_view::npos ? first : service_type.find('.', first + 1);
    if (second == std::string_view::npos)
        return {std::string(service_type), "local"};
    return {std::string(service_type.substr(0, second)), std::string(service_type.substr(second + 1))};
}

// Gives the empty text when the parts make no valid name, which register_service takes as its sign
// to refuse. Since every full name here is made by this function, names from a browse and from a
// registration match byte for byte.
std::string join_name(const char* instance, const char* type, const char* domain) {
    char joined[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(joined, sizeof joined, instance, type, domain) < 0)
        return {};
    return std::string(joined) + ".";
}

std::string client_error(AvahiClient* client) {
    return avahi_strerror(avahi_client_errno(client));
}

bool is_ipv6_link_local(const in6_addr& address) {
    // Tests the ten bits of fe80::/10: a second byte from 0x80 to 0xbf gives 0x80 under the mask
    // 0xc0, while 0xc0 and above do not.
    return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
}

// The computer's current addresses for a host name we publish ourselves: every address of an
// interface that is up, except loopback and IPv6 link-local ones (which would need a scope).
std::vector<AvahiAddress> local_addresses() {
    std::vector<AvahiAddress> out;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, and register_service then publishes the service without
    // address records.
    if (getifaddrs(&list) != 0)
        return out;
    Handle<ifaddrs, freeifaddrs> owned(list);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr, so this test
        // must come before the family is read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        AvahiAddress address{};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
                continue;
            address.proto = AVAHI_PROTO_INET;
            address.data.ipv4.address = in->sin_addr.s_addr;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || is_ipv6_link_local(in6->sin6_addr))
                continue;
            address.proto = AVAHI_PROTO_INET6;
            std::memcpy(address.data.ipv6.address, in6->sin6_addr.s6_addr, 16);
        } else {
            continue;
        }
        // The same address can sit on two interfaces; it is listed once, so that it is added to
        // the entry group once.
        bool seen = std::any_of(out.begin(), out.end(), [&](const AvahiAddress& other) {
            return avahi_address_cmp(&other, &address) == 0;
        });
        if (!seen)
            out.push_back(address);
    }
    return out;
}

// Holds the responder thread's lock: callbacks cannot run meanwhile.
class PollLock {
  public:
    // For threads other than the responder's: a callback already runs with this lock held and must
    // not take it again.
    explicit PollLock(AvahiThreadedPoll* poll) : m_poll(poll) { avahi_threaded_poll_lock(m_poll); }
    ~PollLock() { avahi_threaded_poll_unlock(m_poll); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

  private:
    AvahiThreadedPoll* m_poll;
};

} // namespace

std::optional<std::string> txt_value(const AvahiStringList* txt, std::string_view key) {
    // The view need not end in a null byte, and the library wants a C string.
    std::string wanted(key);
    AvahiStringList* item = avahi_string_list_find(const_cast<AvahiStringList*>(txt), wanted.c_str());
    if (!item)
        return std::nullopt;
    char* raw_key = nullptr;
    char* raw_value = nullptr;
    size_t size = 0;
    // The library allocates both texts, and leaves the value null for a property written without
    // "=". The size is taken from the call because a TXT value may hold null bytes.
    if (avahi_string_list_get_pair(item, &raw_key, &raw_value, &size) < 0)
        return std::string();
    Handle<char, free_text> owned_key(raw_key), owned_value(raw_value);
    if (!raw_value)
        return std::string();
    std::string value(raw_value, size);
    if (!base::text::is_valid_utf8(value))
        return std::string();
    return value;
}

std::string full_service_name(std::string_view instance, std::string_view service_type) {
    auto [type, domain] = split_service_type(service_type);
    return join_name(std::string(instance).c_str(), type.c_str(), domain.c_str());
}

struct Responder::State {
    // One instance of a browsed service: where the daemon saw it.
    using Instance = std::tuple<std::string, AvahiIfIndex, AvahiProtocol>;

    // Members are destroyed in reverse order, so when start() fails midway the client is still
    // freed before the poll it runs on.
    Poll poll;
    Client client;
    Browser browser;
    // Engaged while the stream is open. A daemon failure empties it from a callback but leaves the
    // browser in place, so browse() refuses a new search until stop_browse() has run.
    std::optional<base::runtime::mpsc::Sender<BrowseEvent>> sender;
    // Where each full name is seen now; a name whose last sighting goes is erased, so no empty set
    // stays behind.
    std::map<std::string, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>> instances;
    std::map<Instance, Resolver> resolvers;
    std::unordered_map<std::string, Group> groups;

    // Events that come after the stream was closed are dropped.
    void send(BrowseEvent event) {
        if (sender)
            sender->send(std::move(event));
    }

    // Ends the browse; the stream closes with its only sender.
    void end_browse() {
        // Callers hold the lock or have stopped the thread. Clearing the sightings makes the next
        // browse report Found afresh for services that were already known.
        resolvers.clear();
        browser.reset();
        instances.clear();
        sender.reset();
    }

    // The callbacks below run on the responder's thread with its lock held.

    static void on_client(AvahiClient* client, AvahiClientState client_state, void* data) {
        auto* state = static_cast<State*>(data);
        if (client_state != AVAHI_CLIENT_FAILURE)
            return;
        base::log("nearby", "The mDNS daemon dropped this program: {}", client_error(client));
        state->sender.reset();
    }

    // A collision or failure can arrive after register_service has already returned the name. It
    // is only logged: the group stays in the map until it is unregistered.
    static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState group_state, void*) {
        if (group_state == AVAHI_ENTRY_GROUP_COLLISION)
            base::log("nearby", "A room service was not published: its name is taken on the network");
        else if (group_state == AVAHI_ENTRY_GROUP_FAILURE)
            base::log("nearby", "A room service was not published: {}",
                      client_error(avahi_entry_group_get_client(group)));
    }

    static void on_browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                          AvahiLookupResultFlags, void* data) {
        auto* state = static_cast<State*>(data);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            std::string full = join_name(name, type, domain);
            // Seen first on IPv4 and then on IPv6 of one interface, a service gives one Found but
            // two resolvers. The set is created empty here and filled just below, and a repeated
            // sighting returns before it starts a second resolver.
            auto& seen = state->instances[full];
            bool first = seen.empty();
            if (!seen.emplace(interface, protocol).second)
                return;
            // Sent before the resolver exists, so Found always precedes Resolved for a name.
            if (first)
                state->send({BrowseEvent::Kind::Found, full, nullptr});
            // Only the TXT is read: no address lookup.
            Resolver resolver(avahi_service_resolver_new(state->client.get(), interface, protocol, name, type,
                                                         domain, AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                                                         &State::on_resolve, state));
            // Kept because freeing a resolver ends its lookup. If none could be made, the service
            // stays found, without a Resolved event from this sighting.
            if (resolver)
                state->resolvers[{full, interface, protocol}] = std::move(resolver);
            return;
        }
        case AVAHI_BROWSER_REMOVE: {
            std::string full = join_name(name, type, domain);
            // Ends the lookup for this sighting only. With two sightings the set shrinks from 2 to
            // 1 silently, and the step to 0 sends Removed.
            state->resolvers.erase({full, interface, protocol});
            auto found = state->instances.find(full);
            if (found == state->instances.end() || found->second.erase({interface, protocol}) == 0)
                return;
            if (found->second.empty()) {
                state->instances.erase(found);
                state->send({BrowseEvent::Kind::Removed, full, nullptr});
            }
            return;
        }
        case AVAHI_BROWSER_FAILURE:
            base::log("nearby", "The search for rooms nearby stopped: {}",
                      client_error(avahi_service_browser_get_client(browser)));
            state->sender.reset();
            return;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            return;
        }
    }

    static void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char* name, const char* type, const char* domain, const char*,
                           const AvahiAddress*, uint16_t, AvahiStringList* txt, AvahiLookupResultFlags,
                           void* data) {
        auto* state = static_cast<State*>(data);
        if (event != AVAHI_RESOLVER_FOUND)
            return;
        std::string full = join_name(name, type, domain);
        // Drops an answer for a service that is no longer seen anywhere. A service with several
        // sightings can send Resolved more than once.
        if (!state->instances.contains(full))
            return;
        // The list belongs to the library and lasts only for this callback, so the event carries
        // its own copy.
        state->send({BrowseEvent::Kind::Resolved, std::move(full), Txt(avahi_string_list_copy(txt))});
    }
};

Responder::Responder(Key, std::unique_ptr<State> state) : m_state(std::move(state)) {}

// The client is made before the thread starts, so no lock is needed here. Callbacks keep the raw
// State pointer, which stays valid because moving the unique_ptr into the Responder does not move
// the State.
base::Result<std::unique_ptr<Responder>> Responder::start() {
    auto state = std::make_unique<State>();
    state->poll.reset(avahi_threaded_poll_new());
    if (!state->poll)
        return base::fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
    int error = 0;
    state->client.reset(avahi_client_new(avahi_threaded_poll_get(state->poll.get()), AvahiClientFlags(0),
                                         &State::on_client, state.get(), &error));
    if (!state->client)
        return base::fail(avahi_strerror(error));
    if (avahi_threaded_poll_start(state->poll.get()) < 0)
        return base::fail("The mDNS thread could not start");
    return std::make_unique<Responder>(Key{}, std::move(state));
}

Responder::~Responder() {
    // Stopped first, so that no callback runs while the objects it reaches are freed.
    avahi_threaded_poll_stop(m_state->poll.get());
    // No lock is needed once the thread has stopped. Freeing the client would also free the
    // browser, resolvers and groups attached to it, so their handles go first, or they would be
    // freed twice.
    m_state->end_browse();
    m_state->groups.clear();
    m_state->client.reset();
    m_state->poll.reset();
}

base::Result<EventStream> Responder::browse(std::string_view service_type) {
    auto [type, domain] = split_service_type(service_type);
    PollLock lock(m_state->poll.get());
    if (m_state->browser)
        return base::fail("A search is already running");
    auto [sender, receiver] = base::runtime::mpsc::channel<BrowseEvent>();
    // The lock is held until browse() returns, so the first callback from the thread finds the
    // sender in place.
    m_state->sender.emplace(std::move(sender));
    m_state->browser.reset(avahi_service_browser_new(m_state->client.get(), AVAHI_IF_UNSPEC,
                                                     AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
                                                     AvahiLookupFlags(0), &State::on_browse, m_state.get()));
    if (!m_state->browser) {
        m_state->sender.reset();
        return base::fail(client_error(m_state->client.get()));
    }
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(receiver);
}

void Responder::stop_browse() {
    // Callbacks are shut out while the browse is taken apart, so no event is sent once this
    // returns.
    PollLock lock(m_state->poll.get());
    m_state->end_browse();
}

base::Result<std::string> Responder::register_service(const ServiceSpec& service) {
    auto [type, domain] = split_service_type(service.service_type);
    std::string full = full_service_name(service.instance, service.service_type);
    if (full.empty())
        return base::fail(avahi_strerror(AVAHI_ERR_INVALID_SERVICE_NAME));
    Txt txt;
    for (const auto& [key, value] : service.txt) {
        // The library puts the new pair in front of the old list and returns the new head, which
        // now owns the rest. The old pointer must therefore be released, not freed, before the new
        // head is stored. On failure the old list is still ours and is freed on return.
        AvahiStringList* longer = avahi_string_list_add_pair_arbitrary(
            txt.get(), key.c_str(), reinterpret_cast<const uint8_t*>(value.data()), value.size());
        if (!longer)
            return base::fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
        (void)txt.release();
        txt.reset(longer);
    }
    std::vector<AvahiAddress> addresses = local_addresses();

    PollLock lock(m_state->poll.get());
    // Declared after the lock, so an early return frees the group, and withdraws what it holds,
    // while the lock is still held.
    Group group(avahi_entry_group_new(m_state->client.get(), &State::on_group, m_state.get()));
    if (!group)
        return base::fail(client_error(m_state->client.get()));
    // The first negative code stops the chain and is the one reported. Nothing is published before
    // the commit, so a failed address leaves no half-published service.
    int rc = avahi_entry_group_add_service_strlst(
        group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), service.instance.c_str(),
        type.c_str(), domain.c_str(), service.host.c_str(), service.port, txt.get());
    // No reverse records are asked for, since these addresses also belong to the computer's own
    // host name.
    for (size_t i = 0; rc >= 0 && i < addresses.size(); ++i)
        rc = avahi_entry_group_add_address(group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           AVAHI_PUBLISH_NO_REVERSE, service.host.c_str(), &addresses[i]);
    if (rc >= 0)
        rc = avahi_entry_group_commit(group.get());
    if (rc < 0)
        return base::fail(avahi_strerror(rc));
    // Keeping the group keeps the service published.
    m_state->groups[full] = std::move(group);
    return full;
}

void Responder::unregister(const std::string& full_name) {
    PollLock lock(m_state->poll.get());
    // Freeing the entry group is what withdraws the service.
    m_state->groups.erase(full_name);
}

} // namespace vantle::network::mdns
