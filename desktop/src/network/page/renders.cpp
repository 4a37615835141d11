#include "network/page/renders.hpp"

#include "network/page/name_lookup.hpp"

namespace vantle::network::page {

PageRenders::PageRenders(base::runtime::Runtime& runtime)
    : m_runtime(runtime), m_lookups(std::make_shared<base::runtime::BlockingPool>(guard::LOOKUP_THREADS)) {}

} // namespace vantle::network::page
