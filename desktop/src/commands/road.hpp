#pragma once
// Installing a command body: by name only. The body is a function of the call and of typed
// inputs; the road decodes the inputs from the table row (its argument keys and header fields,
// in the row's order), answers the first decode failure, applies the row's window rule, settles
// the inputs that look something up (a held object, a checked path), runs the body and answers
// what it returns.
//
//     commands::add(dispatcher, "allow_sibling",
//                   [](commands::Call& call, std::string path, std::string name) -> base::Result<void> {
//                       ...
//                   });
//
// Inputs:
//   T                  a required argument read by Reader<T>
//   std::optional<T>   an argument the row marks optional (absent or null is nothing)
//   shell::Channel     a channel argument ("__CHANNEL__:<id>"), bound to the calling web view
//   State<T, "key">    a managed state, taken by type; it consumes no argument of the row
//   Header<T>          the row's next header field, read as T (the row names its type)
//   Body               the request's raw bytes
//   Held<T>            a resource id argument, resolved to the calling page's object of type T
//   an area's own type, through a specialisation of Input<T> (see Input below)
//
// What a body returns: base::Result<X> or X, where X is void (JSON null), Json, JsonText, Bytes,
// Later (the body keeps call.reply() and answers later, through commands::answer), a Reply, or
// any value a Json can be built from. A failure answers through the row's error mapping
// (AddOptions::error_answer), else as its sentence. A body returning void answers through
// call.reply() itself: the test stand-ins that check how the road treats a call answered late,
// twice or never.
//
// An input taken by value ends with the body, before its answer goes out; one that must outlive
// the answer (a channel whose end the page must see after the answer) is taken by const&.

#include "base/panic.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/headers.hpp"
#include "commands/window_rule.hpp"
#include "shell/channel/page.hpp"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantle::commands {

// A compile-time text, so a state parameter can carry the name its failure text shows.
template <size_t N> struct FixedText {
    char text[N];
    constexpr FixedText(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class T, FixedText Key> struct State {
    T& value;
    T* operator->() const { return &value; }
    T& operator*() const { return value; }
};

// A value that may be missing, for inputs whose absence the body answers in its own words.
template <class T> class Maybe {
  public:
    Maybe() = default;
    explicit Maybe(std::optional<T> value) : m_value(std::move(value)) {}
    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    template <class U> T value_or(U&& other) const { return m_value.value_or(std::forward<U>(other)); }
    const std::optional<T>& optional() const { return m_value; }

  private:
    std::optional<T> m_value;
};

// A header field of the row, read as T: nothing when the field is absent, holds anything but
// visible ASCII and tabs, or is no number of T's type.
template <class T> class Header : public Maybe<T> {
  public:
    using Maybe<T>::Maybe;
};

// The request's raw bytes, moved out of the request: nothing when the call carried JSON.
class Body : public Maybe<std::string> {
  public:
    using Maybe<std::string>::Maybe;
};

// The calling page's object under a resource id. Holding it keeps the object alive; a body
// that must not (a read that closing the id should end) lets it go with release().
template <class T> class Held {
  public:
    Held(uint32_t rid, std::shared_ptr<T> object) : m_rid(rid), m_object(std::move(object)) {}
    T* operator->() const { return m_object.get(); }
    T& operator*() const { return *m_object; }
    T* get() const { return m_object.get(); }
    const std::shared_ptr<T>& share() const { return m_object; }
    std::shared_ptr<T> release() { return std::move(m_object); }
    uint32_t rid() const { return m_rid; }

  private:
    uint32_t m_rid;
    std::shared_ptr<T> m_object;
};

template <class T> base::Result<std::shared_ptr<T>> Call::held(uint32_t rid) const {
    shell::PageState* page = TRY(caller_page());
    return page->resources.get<T>(rid);
}

// What a body answers with, besides a JSON value.
struct JsonText {
    std::string text; // JSON the body already wrote
};
struct Bytes {
    std::string data;
};
// The body kept call.reply() and answers through it later (a worker, a channel, a callback).
struct Later {};

using Reply = std::variant<Json, JsonText, Bytes, Later>;

void send_reply(shell::Responder& reply, Reply&& value);
void send_error(shell::Responder& reply, const base::Error& error, const ErrorAnswer* mapping);

template <class X> Reply to_reply(X&& value) {
    using D = std::remove_cvref_t<X>;
    if constexpr (std::is_same_v<D, Reply> || std::is_same_v<D, Json> || std::is_same_v<D, JsonText> ||
                  std::is_same_v<D, Bytes> || std::is_same_v<D, Later>)
        return Reply(std::forward<X>(value));
    else
        return Reply(Json(std::forward<X>(value)));
}

// Answers a body's result: the value, or the failure through `mapping` (else its sentence).
// The one way a result becomes an answer, for the road and for bodies that answer later.
template <class R> void answer(shell::Responder& reply, R&& result, const ErrorAnswer* mapping = nullptr) {
    using D = std::remove_cvref_t<R>;
    if constexpr (base::detail::is_result<D>) {
        if (!result)
            return send_error(reply, result.error(), mapping);
        if constexpr (std::is_void_v<typename D::value_type>)
            send_reply(reply, Reply(Json(nullptr)));
        else
            send_reply(reply, to_reply(std::move(*result)));
    } else {
        send_reply(reply, to_reply(std::forward<R>(result)));
    }
}
template <class R> void answer(shell::Responder& reply, R&& result, const ErrorAnswer& mapping) {
    answer(reply, std::forward<R>(result), mapping ? &mapping : nullptr);
}

// How the road decodes one input. Specialise it for an area's own input type:
//
//     template <> struct commands::Input<DesignFolder> {
//         static constexpr size_t arguments = 1;   // the row keys it reads, in order
//         // Decoding only, so that decode failures keep their order; runs before the window rule.
//         static base::Result<DesignFolder> take(Call&, const Args&, std::span<const ArgSpec> keys);
//         // Optional: checks and look-ups, after every input is decoded and the window rule holds.
//         static base::Result<void> settle(Call&, DesignFolder&);
//     };
//
// A failure of either answers through the row's error mapping.
template <class T> struct Input {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = false;
    static constexpr bool packed = takes_packed_bytes<T>;
    static base::Result<T> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        return args.required<T>(keys[0].key);
    }
};

template <class T> struct Input<std::optional<T>> {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = true;
    static constexpr bool packed = takes_packed_bytes<T>;
    static base::Result<std::optional<T>> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        return args.optional<T>(keys[0].key);
    }
};

template <> struct Input<shell::Channel> {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = false;
    static base::Result<shell::Channel> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        return args.channel(keys[0].key);
    }
};

template <class T, FixedText Key> struct Input<State<T, Key>> {
    static constexpr size_t arguments = 0;
    static base::Result<State<T, Key>> take(Call& call, const Args& args, std::span<const ArgSpec>) {
        T* object = TRY(args.state<T>(call.services.state, Key.view()));
        return State<T, Key>{*object};
    }
};

template <class T> struct HeaderType;
template <> struct HeaderType<std::string> {
    static constexpr std::string_view name = "string";
    static std::optional<std::string> parse(std::string_view text) { return std::string(text); }
};
template <> struct HeaderType<uint64_t> {
    static constexpr std::string_view name = "u64";
    static std::optional<uint64_t> parse(std::string_view text) { return parse_header_u64(text); }
};
template <> struct HeaderType<uint32_t> {
    static constexpr std::string_view name = "u32";
    static std::optional<uint32_t> parse(std::string_view text) { return parse_header_u32(text); }
};
template <> struct HeaderType<int32_t> {
    static constexpr std::string_view name = "i32";
    static std::optional<int32_t> parse(std::string_view text) { return parse_header_i32(text); }
};
template <> struct HeaderType<int64_t> {
    static constexpr std::string_view name = "i64";
    static std::optional<int64_t> parse(std::string_view text) { return parse_header_i64(text); }
};

template <class T> struct Input<Header<T>> {
    static constexpr size_t arguments = 0;
    static constexpr size_t headers = 1;
    static constexpr std::string_view header_type = HeaderType<T>::name;
    static Header<T> read(const Call& call, const HeaderSpec& field) {
        auto text = header_text(call.request, field.name);
        return Header<T>(text ? HeaderType<T>::parse(*text) : std::nullopt);
    }
};

template <> struct Input<Body> {
    static constexpr size_t arguments = 0;
    static base::Result<Body> take(Call& call, const Args&, std::span<const ArgSpec>) {
        auto* raw = std::get_if<shell::RawBody>(&call.request.payload);
        return raw ? Body(std::move(raw->bytes)) : Body();
    }
};

template <class T> struct Input<Held<T>> {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = false;
    static base::Result<Held<T>> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        uint32_t rid = TRY(args.required<uint32_t>(keys[0].key));
        return Held<T>(rid, nullptr);
    }
    static base::Result<void> settle(Call& call, Held<T>& held) {
        held = Held<T>(held.rid(), TRY(call.held<T>(held.rid())));
        return {};
    }
};

namespace detail {

template <class I> consteval size_t header_count() {
    if constexpr (requires { I::headers; })
        return I::headers;
    else
        return 0;
}
template <class I> consteval bool optional_of() {
    if constexpr (requires { I::optional; })
        return I::optional;
    else
        return false;
}
// Inputs that say nothing of optional (an area's own) are not checked against the row's flags.
template <class I> consteval bool checks_optional() {
    return requires {
        I::optional;
    };
}
template <class I> consteval bool packed_of() {
    if constexpr (requires { I::packed; })
        return I::packed;
    else
        return false;
}

template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... P> struct Signature<R (C::*)(Call&, P...) const> {
    using Params = std::tuple<std::decay_t<P>...>;
};
template <class C, class R, class... P> struct Signature<R (C::*)(Call&, P...)> {
    using Params = std::tuple<std::decay_t<P>...>;
};
template <class R, class... P> struct Signature<R (*)(Call&, P...)> {
    using Params = std::tuple<std::decay_t<P>...>;
};
template <class R, class... P> struct Signature<R(Call&, P...)> {
    using Params = std::tuple<std::decay_t<P>...>;
};

// Start-up check that the body's inputs are the row's: as many argument keys as they read, an
// optional type exactly where the row accepts absence, and header inputs of the row's header
// fields' types, in order.
template <class... P> void check_parameters(const CommandSpec& row, std::tuple<P...>*) {
    constexpr size_t counts[] = {Input<P>::arguments..., 0};
    constexpr bool checked[] = {checks_optional<Input<P>>()..., false};
    constexpr bool optional[] = {optional_of<Input<P>>()..., false};
    constexpr size_t header_counts[] = {header_count<Input<P>>()..., 0};
    constexpr std::string_view header_types[] = {[] {
                                                     if constexpr (header_count<Input<P>>() > 0)
                                                         return Input<P>::header_type;
                                                     else
                                                         return std::string_view();
                                                 }()...,
                                                 std::string_view()};
    auto keys = row.arguments();
    auto fields = row.header_fields();
    size_t index = 0;
    size_t header = 0;
    bool shapes_agree = true;
    for (size_t i = 0; i < sizeof...(P); ++i) {
        if (checked[i] && counts[i] == 1 && (index >= keys.size() || keys[index].optional != optional[i]))
            shapes_agree = false;
        index += counts[i];
        for (size_t h = 0; h < header_counts[i]; ++h, ++header)
            if (header >= fields.size() || fields[header].type != header_types[i])
                shapes_agree = false;
    }
    if (!shapes_agree || index != keys.size())
        base::panic(fmt::format("the body of {} does not take the {} arguments of its table row", row.name,
                                keys.size()));
    if (header != 0 && header != fields.size())
        base::panic(fmt::format("the body of {} does not take the {} header fields of its table row",
                                row.name, fields.size()));
}

template <class F, class... P> Road make_road(F body, std::tuple<P...>*) {
    return [body = std::move(body)](Call& call) {
        auto keys = call.row.arguments();
        auto fields = call.row.header_fields();
        if (call.request.notes && call.request.notes->packed) {
            // The members whose readers take packed byte arrays; the start-up check made sure
            // that the inputs match the row's keys in order.
            constexpr size_t counts[] = {Input<P>::arguments..., 0};
            constexpr bool packed[] = {packed_of<Input<P>>()..., false};
            std::vector<std::string_view> kept;
            for (size_t i = 0, index = 0; i < sizeof...(P); index += counts[i], ++i)
                if (packed[i] && counts[i] == 1 && index < keys.size())
                    kept.push_back(keys[index].key);
            unpack_payload(call.request, kept);
        }
        Args args(call.request);
        size_t index = 0;
        size_t header = 0;
        std::optional<base::Error> failure;
        std::tuple<std::optional<P>...> slots;
        auto take = [&]<class T>(std::optional<T>& slot) {
            using I = Input<T>;
            if constexpr (header_count<I>() > 0) {
                slot.emplace(I::read(call, fields[header++]));
                return true;
            } else {
                auto value = I::take(call, args, keys.subspan(index, I::arguments));
                index += I::arguments;
                if (!value) {
                    failure = std::move(value.error());
                    return false;
                }
                slot.emplace(std::move(*value));
                return true;
            }
        };
        auto settle = [&]<class T>(std::optional<T>& slot) {
            if constexpr (requires { Input<T>::settle(call, *slot); }) {
                auto settled = Input<T>::settle(call, *slot);
                if (!settled) {
                    failure = std::move(settled.error());
                    return false;
                }
            }
            return true;
        };
        // && stops at the first failure: later inputs are not examined.
        std::apply([&](auto&... slot) { (void)(take(slot) && ...); }, slots);
        if (failure)
            return send_error(call.reply(), *failure, call.error_answer);
        if (auto refusal = check_window(call.request, call.row.window, call.services))
            return send_error(call.reply(), base::Error{std::string(*refusal)}, call.error_answer);
        std::apply([&](auto&... slot) { (void)(settle(slot) && ...); }, slots);
        if (failure)
            return send_error(call.reply(), *failure, call.error_answer);
        using R = std::invoke_result_t<F&, Call&, P...>;
        if constexpr (std::is_void_v<R>)
            std::apply([&](auto&... slot) { body(call, std::move(*slot)...); }, slots);
        else
            answer(call.reply(),
                   std::apply([&](auto&... slot) { return body(call, std::move(*slot)...); }, slots),
                   call.error_answer);
    };
}

} // namespace detail

template <class F> void add(Dispatcher& dispatcher, std::string_view name, F body, AddOptions options = {}) {
    using Params = typename detail::Signature<std::remove_cvref_t<F>>::Params;
    const CommandSpec& row = dispatcher.row(name);
    detail::check_parameters(row, static_cast<Params*>(nullptr));
    dispatcher.install(row, detail::make_road(std::move(body), static_cast<Params*>(nullptr)),
                       std::move(options));
}

} // namespace vantle::commands
