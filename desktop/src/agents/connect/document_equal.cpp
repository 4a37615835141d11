/*
 * Decides whether two parsed documents hold the same content, stopping at the first difference.
 * Both comparers test the node kinds first, so that the typed reads that follow fit what the nodes
 * hold. The JSON one works through a list of pairs still to be compared, while the TOML one calls
 * itself for array elements and table values. Neither changes its arguments.
 */
#include "agents/connect/document_equal.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace vantle::agents::connect {

bool json_equal(const nlohmann::json& first, const nlohmann::json& second) {
    using Type = nlohmann::json::value_t;
    // Holds pointers into both documents, which stay valid because nothing here modifies them.
    // Pairs come off the back: for [1,2] against [1,3], the pair 2 and 3 is looked at first and
    // ends the walk.
    std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pending{{&first, &second}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->type() != b->type())
            return false;
        switch (a->type()) {
        case Type::null:
        case Type::discarded:
            break;
        case Type::boolean:
            if (a->get<bool>() != b->get<bool>())
                return false;
            break;
        case Type::number_unsigned:
            if (a->get<uint64_t>() != b->get<uint64_t>())
                return false;
            break;
        case Type::number_integer:
            if (a->get<int64_t>() != b->get<int64_t>())
                return false;
            break;
        case Type::number_float:
            // NaN equals nothing, itself included, so two NaNs count as different here, unlike in
            // toml_equal.
            if (!(a->get<double>() == b->get<double>()))
                return false;
            break;
        case Type::string:
            if (a->get_ref<const std::string&>() != b->get_ref<const std::string&>())
                return false;
            break;
        case Type::binary:
            if (a->get_binary() != b->get_binary())
                return false;
            break;
        case Type::array:
            if (a->size() != b->size())
                return false;
            for (size_t i = 0; i < a->size(); ++i)
                pending.emplace_back(&(*a)[i], &(*b)[i]);
            break;
        case Type::object:
            if (a->size() != b->size())
                return false;
            // Keys are unique within an object, so with equal sizes, finding each key of a in b
            // proves that b has no others.
            for (auto it = a->begin(); it != a->end(); ++it) {
                auto match = b->find(it.key());
                if (match == b->end())
                    return false;
                pending.emplace_back(&it.value(), &*match);
            }
            break;
        }
    }
    return true;
}

bool toml_equal(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type())
        return false;
    // Both nodes are of one kind from here on, so the as_ calls below do not return null.
    switch (a.type()) {
    case toml::node_type::none:
        return true;
    case toml::node_type::string:
        return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
        return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point: {
        double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
        // By x == y, zero and negative zero count as equal.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::boolean:
        return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
        return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
        return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
        return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::array: {
        const toml::array& x = *a.as_array();
        const toml::array& y = *b.as_array();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!toml_equal(x[i], y[i]))
                return false;
        return true;
    }
    case toml::node_type::table: {
        const toml::table& x = *a.as_table();
        const toml::table& y = *b.as_table();
        if (x.size() != y.size())
            return false;
        // Equal sizes make a lookup in one direction enough: {a, b} against {a, c} fails when b is
        // not found in y.
        for (const auto& [key, value] : x) {
            const toml::node* other = y.get(key.str());
            if (!other || !toml_equal(value, *other))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace vantle::agents::connect
