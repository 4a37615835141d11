#pragma once
// Installing a command body: by name only. The body is a function of the call and of typed
// parameters; the road decodes the parameters from the table row's argument keys, in the row's
// order, answers the first decode failure, then applies the row's window rule, then runs the
// body. The body answers through call.reply().
//
//     commands::add(dispatcher, "allow_sibling",
//                   [](commands::Call& call, std::string path, std::string name) { ... });
//
// Parameter types:
//   T                  a required argument read by Reader<T>
//   std::optional<T>   an argument the row marks optional (absent or null is nothing)
//   shell::Channel     a channel argument ("__CHANNEL__:<id>"), bound to the calling web view
//   State<T, "key">    a managed state, taken by type; it consumes no argument of the row
// A raw-body command's body takes the call only and reads the request's bytes and headers.

#include "base/panic.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/window_rule.hpp"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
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

namespace detail {

template <class T> struct Param {
    static constexpr bool takes_argument = true;
    static constexpr bool optional = false;
    static constexpr bool packed = takes_packed_bytes<T>;
    static base::Result<T, DecodeError> take(const Args& args, const ArgSpec& spec, const Services&) {
        return args.required<T>(spec.key);
    }
};

template <class T> struct Param<std::optional<T>> {
    static constexpr bool takes_argument = true;
    static constexpr bool optional = true;
    static constexpr bool packed = takes_packed_bytes<T>;
    static base::Result<std::optional<T>, DecodeError> take(const Args& args, const ArgSpec& spec,
                                                            const Services&) {
        return args.optional<T>(spec.key);
    }
};

template <> struct Param<shell::Channel> {
    static constexpr bool takes_argument = true;
    static constexpr bool optional = false;
    static constexpr bool packed = false;
    static base::Result<shell::Channel, DecodeError> take(const Args& args, const ArgSpec& spec,
                                                          const Services&) {
        return args.channel(spec.key);
    }
};

template <class T, FixedText Key> struct Param<State<T, Key>> {
    static constexpr bool takes_argument = false;
    static constexpr bool optional = false;
    static constexpr bool packed = false;
    static base::Result<State<T, Key>, DecodeError> take(const Args& args, const ArgSpec&,
                                                         const Services& services) {
        auto object = args.state<T>(services.state, Key.view());
        if (!object)
            return std::unexpected(object.error());
        return State<T, Key>{**object};
    }
};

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

// Start-up check that the body's parameters are the row's arguments: one per key, and an
// optional type exactly where the row accepts absence.
template <class... P> void check_parameters(const CommandSpec& row, std::tuple<P...>*) {
    constexpr bool takes[] = {Param<P>::takes_argument..., false};
    constexpr bool optional[] = {Param<P>::optional..., false};
    auto keys = row.arguments();
    size_t index = 0;
    for (size_t i = 0; i < sizeof...(P); ++i) {
        if (!takes[i])
            continue;
        if (index >= keys.size() || keys[index].optional != optional[i])
            break;
        ++index;
    }
    size_t wanted = 0;
    for (size_t i = 0; i < sizeof...(P); ++i)
        wanted += takes[i] ? 1 : 0;
    bool shapes_agree = index == wanted && wanted == keys.size();
    if (!shapes_agree)
        base::panic(fmt::format("the body of {} does not take the {} arguments of its table row", row.name,
                                keys.size()));
}

template <class F, class... P> Road make_road(F body, std::tuple<P...>*) {
    return [body = std::move(body)](Call& call) {
        auto keys = call.row.arguments();
        if (call.request.notes && call.request.notes->packed) {
            // The members whose readers take packed byte arrays; the start-up check made sure
            // that the parameters that take arguments match the row's keys one to one.
            constexpr bool takes[] = {Param<P>::takes_argument..., false};
            constexpr bool packed[] = {Param<P>::packed..., false};
            std::vector<std::string_view> kept;
            for (size_t i = 0, index = 0; i < sizeof...(P); ++i)
                if (takes[i]) {
                    if (packed[i] && index < keys.size())
                        kept.push_back(keys[index].key);
                    ++index;
                }
            unpack_payload(call.request, kept);
        }
        Args args(call.request);
        size_t index = 0;
        std::optional<DecodeError> failure;
        std::tuple<std::optional<P>...> slots;
        auto take = [&]<class T>(std::optional<T>& slot) {
            static const ArgSpec none{};
            const ArgSpec& spec = Param<T>::takes_argument ? keys[index++] : none;
            auto value = Param<T>::take(args, spec, call.services);
            if (!value) {
                failure = std::move(value.error());
                return false;
            }
            slot.emplace(std::move(*value));
            return true;
        };
        // && stops at the first failure: later parameters are not examined.
        std::apply([&](auto&... slot) { (void)(take(slot) && ...); }, slots);
        if (failure)
            return call.reply().error_text(failure->message);
        if (auto refusal = check_window(call.request, call.row.window, call.services))
            return call.reply().error_text(std::string(*refusal));
        std::apply([&](auto&... slot) { body(call, std::move(*slot)...); }, slots);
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
