import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { PageStore } from "../lib/storage";
import { usePlatform } from "../platform";

// The program's store of the page's records, read once at start and handed
// to every view and hook that reads or writes a record.

const PageStoreContext = createContext<PageStore | null>(null);

export function PageStoreProvider({ store, children }: { store: PageStore; children: ReactNode }) {
  return <PageStoreContext.Provider value={store}>{children}</PageStoreContext.Provider>;
}

/** Reads the store, then shows `children` with it: nothing is shown before the stored records are known. */
export function WithPageStore({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [store, setStore] = useState<PageStore | null>(null);
  useEffect(() => {
    let current = true;
    void PageStore.open(platform).then((opened) => {
      if (current) setStore(opened);
    });
    return () => {
      current = false;
    };
  }, [platform]);
  return store ? <PageStoreProvider store={store}>{children}</PageStoreProvider> : null;
}

export function usePageStore(): PageStore {
  const store = useContext(PageStoreContext);
  if (!store) throw new Error("usePageStore must be used within PageStoreProvider");
  return store;
}
