// vantle-invoke: the command harness (see invoke/harness.hpp).
#include "invoke/harness.hpp"

int main(int argc, char** argv) {
    return vantle::invoke::run(argc, argv);
}
