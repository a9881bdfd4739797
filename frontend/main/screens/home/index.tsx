// The home view: the primary composer over a faint ambient background.
export function HomeScreen() {
  return <section className="qm-home" data-view="home" />;
}
