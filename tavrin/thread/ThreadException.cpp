#include "tavrin/ThreadException.h"

namespace tavrin {

CThreadException::CThreadException(CThread* thread, int kind, const std::string& message)
    : std::runtime_error(message), m_pThread(thread), m_strMessage(message), m_nType(kind) {}

// Out of line, so that the type information lives in the library once.
CThreadException::~CThreadException() = default;

}  // namespace tavrin
