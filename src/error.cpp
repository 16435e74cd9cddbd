#include "error.h"

#include <exception>
#include <new>

Error errorFromCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return makeError("out of memory");
    } catch (const std::exception& exception) {
        return makeError(exception.what());
    } catch (...) {
        return makeError("unknown failure");
    }
}
