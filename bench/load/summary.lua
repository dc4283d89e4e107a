-- Prints one line that the bench scripts read: requests/s, p50 and p99 latency in microseconds,
-- and failed requests (socket errors, time-outs and non-2xx/3xx answers).
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT rps=%.1f p50_us=%d p99_us=%d requests=%d failed=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    summary.requests, e.connect + e.read + e.write + e.timeout + e.status))
end
