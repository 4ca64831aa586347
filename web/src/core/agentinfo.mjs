// The agent's open information endpoint: who the page is about to connect to, and whether
// that agent is busy or has an unattended password.

// "123456789" -> "123 456 789"; any other text is returned trimmed as it is.
export function prettyAgentId(id) {
  const text = String(id ?? '').trim();
  return /^\d{9}$/.test(text) ? `${text.slice(0, 3)} ${text.slice(3, 6)} ${text.slice(6)}` : text;
}

// Checks the information object. Returns the fields the page shows, or null when the
// answer does not come from a Zemrix agent.
export function parseAgentInfo(value) {
  if (!value || typeof value !== 'object' || value.app !== 'zemrix-agent') return null;
  return {
    hostname: typeof value.hostname === 'string' ? value.hostname : '',
    agentId: prettyAgentId(value.agentId),
    version: typeof value.version === 'string' ? value.version : '',
    inputEnabled: value.inputEnabled !== false,
    unattended: value.unattended === true,
    busy: value.busy === true,
  };
}

// Fetches and checks `/api/info`; resolves to the parsed fields or null (unreachable,
// refused, not an agent, or no answer within `timeoutMs`).
export async function fetchAgentInfo(infoUrl, { fetchImpl = globalThis.fetch, timeoutMs = 4000 } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetchImpl(infoUrl, { signal: controller.signal, cache: 'no-store' });
    if (!response.ok) return null;
    return parseAgentInfo(await response.json());
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
