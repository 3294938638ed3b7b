#pragma once
// JSON-RPC 2.0 error codes the server answers with.
namespace talvoro::mcp::JsonRpcError {

inline constexpr int parseError = -32700;     // the line is not JSON
inline constexpr int invalidRequest = -32600; // JSON, but not a request object (batches too)
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;

} // namespace talvoro::mcp::JsonRpcError
