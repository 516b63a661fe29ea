import { Text, View } from 'react-native';

export default function App() {
  return (
    <View>
      <Text>Demo App on the web</Text>
    </View>
  );
}
