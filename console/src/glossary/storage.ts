// The page's local storage, or a storage in memory when the webview refuses local storage
// for this origin (the glossary then lasts only as long as the window).

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

export function pageStorage(): Storage {
  try {
    const storage = window.localStorage;
    storage.getItem('corvantine.probe');
    return storage;
  } catch {
    return memoryStorage();
  }
}
