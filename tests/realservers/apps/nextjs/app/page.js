export default function Home() {
  return <h1>Demo Web</h1>;
}
